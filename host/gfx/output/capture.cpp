/*
 * Turns frames into PNG files and measures how much the screen's border bands change between
 * presents. on_present_capture receives each presented frame. A latency callback may claim the
 * frame first. Then edges_step runs while edges requests are pending. Every Nth frame becomes a
 * CaptureJob holding converted RGBA pixels, and optionally a second image read straight from the
 * VI framebuffer in rdram. Jobs go onto a byte-bounded queue that detached worker threads drain
 * into write_png. dump_vi_frame decodes the VI registers itself and writes through
 * write_in_background. The channel callbacks are shared under their own mutex, and each one is
 * skipped while it is null.
 */
#include "host/gfx/output/capture.h"

#include "common/console.h"
#include "common/output_files.h"
#include "common/platform.h"
#include "common/refusals.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/output/png_writer.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace vesk
{

namespace
{

// rgba puts red in the low byte, so only on a little-endian host do a word's bytes lie in R, G, B,
// A memory order.
static_assert(std::endian::native == std::endian::little, "RGBA8 words are built as little-endian");

using ull = unsigned long long;

// queued_bytes is the sum of pixel_bytes over the jobs in the deque. It is raised in enqueue_job
// and lowered by a worker's pop, both under mutex.
struct CaptureQueue
{
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<capture::CaptureJob> jobs;
  std::uint64_t queued_bytes = 0;
};

// Lives until the process ends: the detached workers wait on it.
CaptureQueue& capture_queue()
{
  // Never deleted, so no destructor can run at exit under a waiting worker.
  static CaptureQueue* queue = new CaptureQueue;
  return *queue;
}

std::uint64_t pixel_bytes(const capture::CaptureJob& job)
{
  // Only the main image counts toward the queue budget; native_pixels are not included.
  return static_cast<std::uint64_t>(job.pixels.size()) * sizeof(std::uint32_t);
}

// Replaced by set_channel; channel() returns a copy, so callers invoke the callbacks without
// holding this mutex.
std::mutex s_channel_mutex;
capture::ChannelLink s_channel;

capture::ChannelLink channel()
{
  std::lock_guard lock(s_channel_mutex);
  return s_channel;
}

// Present thread only.
std::uint8_t luma(const std::uint8_t* bgra)
{
  // The weights 29 + 150 + 77 sum to 256, so the shift gives a weighted average in 0..255. For
  // example, white (255, 255, 255) yields 255.
  return static_cast<std::uint8_t>((29 * bgra[0] + 150 * bgra[1] + 77 * bgra[2]) >> 8);
}

std::uint32_t rgba(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
  // Red goes in bits 0-7, green in 8-15, blue in 16-23, and alpha is always opaque; rgba(1, 2, 3)
  // is 0xFF030201.
  return red | (green << 8) | (blue << 16) | 0xFF000000u;
}

std::string dump_path(const std::string& name)
{
  return platform::path_to_utf8(g_host_options.dump_dir / name);
}

std::string folder_path(const std::string& folder, const std::string& name)
{
  return platform::path_to_utf8(platform::path_from_utf8(folder) / name);
}

// format must take an unsigned long long, then two unsigned ints; names over 95 characters are
// cut.
std::string format_name(const char* format, ull number, std::uint32_t a, std::uint32_t b)
{
  char name[96];
  std::snprintf(name, sizeof(name), format, number, a, b);
  return name;
}

// For each frame, compares narrow bands at the left, right, top and bottom edges with the previous
// frame's bands by mean absolute luma difference, accumulating means and maxima until the last
// pending request is answered.
void edges_step(capture::CaptureState& state, Kiln::Renderer& renderer, const Kiln::FrameCapture& capture,
                const capture::ChannelLink& link)
{
  capture::EdgeStats& e = state.edges;
  // A zero width means the stats are not yet sized to any frame, so the session's PNG count starts
  // over.
  if (e.width == 0)
    state.edges_pngs = 0;
  // A size change discards the old bands, since their layout no longer matches.
  if (e.width != static_cast<int>(capture.width) || e.height != static_cast<int>(capture.height))
  {
    e = capture::EdgeStats{};
    e.width = static_cast<int>(capture.width);
    e.height = static_cast<int>(capture.height);
  }
  const int w = e.width;
  const int h = e.height;
  // Each band is 1/24 of the frame and at least 1 pixel. A 640x480 frame gives 26 columns per side
  // and 20 rows per side.
  const int u = std::max(1, w / 24);
  const int r = std::max(1, h / 24);
  const auto pixel = [&](int x, int y)
  { return capture.pixels + static_cast<std::size_t>(y) * capture.rowPitch + x * 4; };

  // Frames too small for both bands of a pair are skipped, but they still consume a request below.
  if (w > 0 && h > 0 && 2 * u <= w && 2 * r <= h)
  {
    // Stored by y with 2u entries per row: index l below u is column l, otherwise column l + w -
    // 2u. With w = 640 and u = 26, l = 26 maps to x = 614 and l = 51 maps to x = 639.
    std::vector<std::uint8_t> columns(static_cast<std::size_t>(h) * 2 * u);
    for (int y = 0; y < h; ++y)
    {
      for (int l = 0; l < 2 * u; ++l)
        columns[static_cast<std::size_t>(y) * 2 * u + l] = luma(pixel(l < u ? l : l + w - 2 * u, y));
    }
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(2 * r) * w);
    for (int j = 0; j < 2 * r; ++j)
    {
      const int y = j < r ? j : j + h - 2 * r;
      for (int x = 0; x < w; ++x)
        rows[static_cast<std::size_t>(j) * w + x] = luma(pixel(x, y));
    }

    // The first frame after a reset only stores its bands; differences start with the second.
    if (!e.prev_rows.empty())
    {
      double top = 0, bottom = 0;
      for (int j = 0; j < 2 * r; ++j)
      {
        double sum = 0;
        for (int x = 0; x < w; ++x)
        {
          const std::size_t i = static_cast<std::size_t>(j) * w + x;
          sum += std::abs(static_cast<int>(rows[i]) - static_cast<int>(e.prev_rows[i]));
        }
        // d is the mean change of one row. The largest d so far is kept with its frame y, mapped
        // back the same way as the columns.
        const double d = sum / w;
        if (d > e.row_max)
        {
          e.row_max = d;
          e.row_y = j < r ? j : j + h - 2 * r;
        }
        (j < r ? top : bottom) += d;
      }
      // top and bottom become the average over each side's r rows.
      top /= r;
      bottom /= r;
      e.top_max = std::max(e.top_max, top);
      e.bottom_max = std::max(e.bottom_max, bottom);
      e.top_sum += top;
      e.bottom_sum += bottom;
    }
    e.prev_rows = std::move(rows);

    if (!e.prev_columns.empty())
    {
      double left = 0, right = 0;
      for (int l = 0; l < 2 * u; ++l)
      {
        double sum = 0;
        for (int y = 0; y < h; ++y)
        {
          const std::size_t i = static_cast<std::size_t>(y) * 2 * u + l;
          sum += std::abs(static_cast<int>(columns[i]) - static_cast<int>(e.prev_columns[i]));
        }
        const double c = sum / h;
        if (c > e.col_max)
        {
          e.col_max = c;
          e.col_x = l < u ? l : l + w - 2 * u;
        }
        (l < u ? left : right) += c;
      }
      left /= u;
      right /= u;
      e.left_max = std::max(e.left_max, left);
      e.right_max = std::max(e.right_max, right);
      e.left_sum += left;
      e.right_sum += right;
      // frames counts compared frames only here, since prev_rows and prev_columns are always
      // filled on the same frames.
      ++e.frames;
    }
    e.prev_columns = std::move(columns);
  }

  // Each present consumes one request. fetch_sub returns the old value, so the step that takes the
  // count from 1 to 0 replies, restores the saved capture interval, disarms and clears the stats.
  if (link.edges_requests().fetch_sub(1) == 1)
  {
    // With no compared frames the means are reported as 0 instead of dividing by zero.
    const auto mean = [&](double sum) { return e.frames > 0 ? sum / e.frames : 0.0; };
    char reply[480];
    std::snprintf(reply, sizeof(reply),
                  "ok edges frames=%d size=%dx%d band=%d left_mean=%.2f left_max=%.2f right_mean=%.2f "
                  "right_max=%.2f col_max=%.2f col_x=%d top_mean=%.2f top_max=%.2f bottom_mean=%.2f "
                  "bottom_max=%.2f row_max=%.2f row_y=%d",
                  e.frames, w, h, u, mean(e.left_sum), e.left_max, mean(e.right_sum), e.right_max, e.col_max, e.col_x,
                  mean(e.top_sum), e.top_max, mean(e.bottom_sum), e.bottom_max, e.row_max, e.row_y);
    Kiln::CaptureSettings settings = renderer.captureSettings();
    settings.interval = static_cast<std::uint32_t>(state.saved_interval.load());
    renderer.setCaptureSettings(settings);
    state.edges_armed.store(false);
    e = capture::EdgeStats{};
    link.post_reply(reply);
  }

  const std::string folder = link.edges_folder();
  // The count runs 0..5 here, so a session writes at most six edge PNGs. A job the queue refuses
  // still counts.
  if (!folder.empty() && state.edges_pngs <= 5)
  {
    capture::CaptureJob job;
    job.frame = capture.frameIndex;
    job.width = capture.width;
    job.height = capture.height;
    job.shown = capture.presented;
    job.path =
        folder_path(folder, format_name("edges_%06llu_%ux%u.png", capture.frameIndex, capture.width, capture.height));
    capture::bgra_to_rgba(capture.pixels, capture.width, capture.height, capture.rowPitch, job.pixels);
    capture::enqueue_job(std::move(job));
    ++state.edges_pngs;
  }
}

} // namespace

void capture::set_channel(const ChannelLink& link)
{
  std::lock_guard lock(s_channel_mutex);
  s_channel = link;
}

std::uint8_t capture::expand5(std::uint32_t value)
{
  // Scales 0..31 to 0..255: 31 gives 255, and 16 gives 4080 / 31 = 131.
  return static_cast<std::uint8_t>((value & 0x1F) * 255 / 31);
}

std::uint32_t capture::rgba_from_5551(std::uint16_t pixel)
{
  // Red is in bits 11-15, green in 6-10 and blue in 1-5; bit 0 is dropped and the result is
  // opaque.
  return rgba(expand5(pixel >> 11), expand5(pixel >> 6), expand5(pixel >> 1));
}

std::uint32_t capture::rgba_from_8888(std::uint32_t pixel)
{
  // Red is taken from the top byte; the low byte is dropped.
  return rgba(pixel >> 24, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF);
}

// Input rows are pitch bytes apart in B, G, R, A order; the output is packed to width * height
// words.
void capture::bgra_to_rgba(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                           std::vector<std::uint32_t>& out)
{
  out.resize(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y)
  {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * pitch;
    for (std::uint32_t x = 0; x < width; ++x)
      out[static_cast<std::size_t>(y) * width + x] = rgba(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  }
}

void capture::read_vi_framebuffer(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t bytes_per_pixel, std::vector<std::uint32_t>& out)
{
  const std::size_t count = static_cast<std::size_t>(width) * height;
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i)
  {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i * bytes_per_pixel);
    if (bytes_per_pixel == 2)
    {
      std::uint16_t pixel;
      // The mask keeps the address inside 8 MiB and halfword-aligned. XOR 2 picks the halfword
      // within the word-swapped rdram layout.
      std::memcpy(&pixel, rdram + ((at & 0x7FFFFE) ^ 2), sizeof(pixel));
      out[i] = rgba_from_5551(pixel);
    }
    else
    {
      std::uint32_t pixel;
      // Words are read directly, aligned to 4 within 8 MiB.
      std::memcpy(&pixel, rdram + (at & 0x7FFFFC), sizeof(pixel));
      out[i] = rgba_from_8888(pixel);
    }
  }
}

bool capture::fits_queue(std::uint64_t queued_bytes, std::uint64_t job_bytes)
{
  // Written so nothing can overflow: with a limit of 100, queued 90 and job 20, the test 90 <= 80
  // fails and the job is refused.
  return job_bytes <= queue_limit && queued_bytes <= queue_limit - job_bytes;
}

bool capture::enqueue_job(CaptureJob&& job)
{
  CaptureQueue& queue = capture_queue();
  {
    std::lock_guard lock(queue.mutex);
    const std::uint64_t bytes = pixel_bytes(job);
    // A refused job is dropped here and wakes no worker.
    if (!fits_queue(queue.queued_bytes, bytes))
      return false;
    queue.queued_bytes += bytes;
    queue.jobs.push_back(std::move(job));
  }
  queue.wake.notify_one();
  // Workers start lazily on the first accepted job; call_once makes any later call a no-op.
  start_workers();
  return true;
}

void capture::start_workers()
{
  static std::once_flag s_started;
  std::call_once(s_started,
                 []
                 {
                   // The jobs need one writer; the others only help.
                   start_thread("Capture Writer", worker_main).detach();
                   // Two helpers run the same loop, so up to three PNGs encode at once. None is
                   // ever joined.
                   for (std::jthread& helper : start_helpers("Capture Writer", 2, [](size_t) { worker_main(); }))
                     helper.detach();
                 });
}

bool capture::write_job(const CaptureJob& job)
{
  std::string reason;
  bool written = write_png(job.path, job.pixels.data(), job.width, job.height, &reason);
  if (!written)
    print_error_flush("[kiln] present %llu: cannot write %s (%s)\n", static_cast<ull>(job.frame), job.path.c_str(),
                      reason.c_str());
  // The native image is written only when it was filled. If either write fails, the result is
  // false and the counter and success log are skipped, even when the other file was written.
  if (!job.native_pixels.empty() &&
      !write_png(job.native_path, job.native_pixels.data(), job.native_width, job.native_height, &reason))
  {
    print_error_flush("[kiln] present %llu: cannot write %s (%s)\n", static_cast<ull>(job.frame),
                      job.native_path.c_str(), reason.c_str());
    written = false;
  }
  if (!written)
    return false;
  g_run_counters.bridge.present_dumps.fetch_add(1);
  print_flush("[kiln] present %llu: %dx%d%s -> %s\n", static_cast<ull>(job.frame), static_cast<int>(job.width),
              static_cast<int>(job.height), job.shown ? "" : " (not shown: window occluded)", job.path.c_str());
  return true;
}

void capture::worker_main()
{
  CaptureQueue& queue = capture_queue();
  for (;;)
  {
    CaptureJob job;
    {
      std::unique_lock lock(queue.mutex);
      // The pop and the byte decrement share the lock, so fits_queue always sees the current
      // total. The loop never exits.
      queue.wake.wait(lock, [&] { return !queue.jobs.empty(); });
      job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
      queue.queued_bytes -= pixel_bytes(job);
    }
    // Encoding runs outside the lock so other workers and producers proceed. Failures are only
    // logged.
    write_job(job);
  }
}

std::uint32_t capture::vi_height(const ultraos::renderer::ViRegisters& regs)
{
  const std::uint32_t start = (regs.v_start >> 16) & 0x3FF;
  const std::uint32_t end = regs.v_start & 0x3FF;
  // The span between the start and end fields is halved. 240 is used when end is not after start;
  // start 37 and end 511 give 237.
  std::uint32_t height = start < end ? (end - start) >> 1 : 240;
  const std::uint32_t y_scale = regs.y_scale & 0xFFF;
  if (y_scale != 0)
    height = height * y_scale < 0x100000 ? (height * y_scale) >> 10 : 1024;
  return height;
}

void capture::dump_vi_frame(std::uint8_t* rdram, const ultraos::renderer::ViRegisters& regs, std::uint64_t frame,
                            const std::string& shot_path)
{
  const ChannelLink link = channel();
  const auto report = [link, shot_path, frame](int width, int height, double mean, const std::string& failure)
  {
    if (link.report_shot != nullptr)
      link.report_shot(shot_path, frame, width, height, mean, failure);
  };
  // Per the checks below, type 2 is read as 16-bit 5551 and 3 as 32-bit; 0 and 1 are refused.
  const std::uint32_t type = regs.status & 3;
  const std::uint32_t width = regs.width & 0xFFF;
  const std::uint32_t height = vi_height(regs);
  // A refused frame still answers a pending shot request, with a failure text.
  if (rdram == nullptr || width < 64 || width > 1024 || type < 2 || height == 0)
  {
    print_flush("[kiln] frame %llu: VI width %u type %u height %u not dumpable\n", static_cast<ull>(frame), width, type,
                height);
    if (!shot_path.empty())
      report(0, 0, 0.0, "the VI shows no frame that can be saved");
    return;
  }

  std::vector<std::uint32_t> pixels;
  read_vi_framebuffer(rdram, regs.origin, width, height, type == 2 ? 2 : 4, pixels);
  std::uint64_t sum = 0;
  for (std::uint32_t pixel : pixels)
    sum += (pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF);
  // The average channel level in 0..255; pixels is non-empty, since width is at least 64 and
  // height is above zero.
  const double mean = static_cast<double>(sum) / (static_cast<double>(pixels.size()) * 3);

  std::string path = shot_path;
  // Without a shot path, the name is built from frame, size and origin under the dump directory.
  if (path.empty())
  {
    char name[96];
    std::snprintf(name, sizeof(name), "kiln_frame%06llu_%ux%u_%06X.png", static_cast<ull>(frame), width, height,
                  regs.origin & 0xFFFFFF);
    path = dump_path(name);
  }
  const std::size_t bytes = pixels.size() * sizeof(std::uint32_t);
  const std::uint32_t origin = regs.origin & 0xFFFFFF;
  // Taken now, so the log names the task current at capture, not at writing.
  const std::uint64_t task = g_run_counters.gfx_tasks.load();
  // Encoded and written on the output thread: the Gfx thread goes on with the game's next task.
  const auto write = [=, pixels = std::move(pixels)]
  {
    std::string reason;
    const bool written = write_png(path, pixels.data(), width, height, &reason);
    if (!written)
      print_error_flush("[kiln] frame %llu: cannot write %s (%s)\n", static_cast<ull>(frame), path.c_str(),
                        reason.c_str());
    // A shot request is answered through report, with an empty failure on success, and prints no
    // log line.
    if (!shot_path.empty())
      return report(static_cast<int>(width), static_cast<int>(height), mean, written ? std::string() : reason);
    if (written)
    {
      print_flush("[kiln] frame %llu (gfx task %llu): VI origin 0x%06X %ux%u %s-bit, mean level %.1f -> %s\n",
                  static_cast<ull>(frame), static_cast<ull>(task), origin, width, height, type == 2 ? "16" : "32", mean,
                  path.c_str());
    }
  };
  // bytes is passed along for the background writer's budget; a refusal reaches the shot request
  // too.
  if (!write_in_background(write, bytes))
  {
    const char* const reason = "too many writes are waiting";
    print_error_flush("[kiln] frame %llu: cannot write %s (%s)\n", static_cast<ull>(frame), path.c_str(), reason);
    if (!shot_path.empty())
      report(static_cast<int>(width), static_cast<int>(height), mean, reason);
  }
}

void capture::on_present_capture(CaptureState& state, Kiln::Renderer& renderer, const Kiln::FrameCapture& capture)
{
  const ChannelLink link = channel();
  // The latency capture gets first claim; a frame it takes goes no further.
  if (link.latency_capture != nullptr && link.latency_capture(capture))
    return;
  // Edges run only while all three callbacks are set and requests remain.
  if (link.edges_requests != nullptr && link.edges_folder != nullptr && link.post_reply != nullptr &&
      link.edges_requests().load() > 0)
    edges_step(state, renderer, capture, link);

  const int every = g_host_options.present_dump_every;
  // Frame 0 passes, since 0 % N is 0; with every = 30, frames 0, 30, 60 and so on are dumped.
  if (g_host_options.dump_dir.empty() || every < 1 || capture.frameIndex % static_cast<std::uint64_t>(every) != 0)
    return;

  CaptureJob job;
  job.frame = capture.frameIndex;
  job.width = capture.width;
  job.height = capture.height;
  job.shown = capture.presented;
  job.path = dump_path(format_name("present_%06llu_%ux%u.png", capture.frameIndex, capture.width, capture.height));
  bgra_to_rgba(capture.pixels, capture.width, capture.height, capture.rowPitch, job.pixels);

  const std::uint8_t* rdram = state.rdram;
  const std::uint8_t type = capture.viPixelSize;
  // The native pair is read only when it is asked for and the VI size is in the ranges
  // dump_vi_frame also accepts.
  if (g_host_options.present_pair && rdram != nullptr && (type == 2 || type == 3) && capture.viWidth >= 64 &&
      capture.viWidth <= 1024 && capture.viHeight >= 1 && capture.viHeight <= 1024)
  {
    read_vi_framebuffer(rdram, capture.viAddress, capture.viWidth, capture.viHeight, type == 2 ? 2 : 4,
                        job.native_pixels);
    job.native_path = dump_path(
        format_name("present_%06llu_native_%ux%u.png", capture.frameIndex, capture.viWidth, capture.viHeight));
    job.native_width = capture.viWidth;
    job.native_height = capture.viHeight;
  }
  // If the queue is full the frame's dump is silently dropped.
  enqueue_job(std::move(job));
}

} // namespace vesk
