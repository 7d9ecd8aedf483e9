// Present captures and frame dumps: Kiln's captured presents become PNG files written by background
// workers (and feed the command channel's edges measurement); frame dumps convert the N64 framebuffer
// that the VI shows straight from RDRAM.
#pragma once

#include "kiln/public/Renderer.h"
#include "ultraos/renderer_context.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::capture
{

// One queued capture; pixels are RGBA8 (bytes R, G, B, A), rows without gaps.
struct CaptureJob
{
  std::uint64_t frame = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool shown = false;
  std::string path;
  std::vector<std::uint32_t> pixels;
  std::string native_path; // empty: no native image
  std::uint32_t native_width = 0;
  std::uint32_t native_height = 0;
  std::vector<std::uint32_t> native_pixels;

  CaptureJob() = default;
  CaptureJob(CaptureJob&&) = default;
  CaptureJob& operator=(CaptureJob&&) = default;
  CaptureJob(const CaptureJob&) = delete;
  CaptureJob& operator=(const CaptureJob&) = delete;
};

// The edges measurement's figures over the presents it has seen.
struct EdgeStats
{
  std::vector<std::uint8_t> prev_columns;
  std::vector<std::uint8_t> prev_rows;
  int width = 0;
  int height = 0;
  double left_max = 0, right_max = 0, col_max = 0, left_sum = 0, right_sum = 0;
  double top_max = 0, bottom_max = 0, row_max = 0, top_sum = 0, bottom_sum = 0;
  int col_x = -1;
  int row_y = -1;
  int frames = 0;
};

// The present captures of one renderer context: its RDRAM for native captures and the edges measurement, which
// forces the capture interval to 1 while it runs (saved_interval goes back). Owned by the context; the present
// thread and the Gfx Thread share it.
struct CaptureState
{
  const std::uint8_t* rdram = nullptr;
  std::atomic<bool> edges_armed{false};
  std::atomic<int> saved_interval{0};
  // Present thread only.
  EdgeStats edges;
  int edges_pngs = 0;
};

// Pending pixel bytes the queue holds at most.
constexpr std::uint64_t queue_limit = 0x20000000;
// True when a job of job_bytes pixel bytes may join queued_bytes pending ones.
bool fits_queue(std::uint64_t queued_bytes, std::uint64_t job_bytes);
// Queues the job for the workers (starting them on first use); false when it was dropped because the
// queue is full.
bool enqueue_job(CaptureJob&& job);
void start_workers();
void worker_main();
// A worker's writing of one job: its PNG files, the dump counter and the log line. A file that cannot
// be written is reported on standard error and the job is not counted; false then.
bool write_job(const CaptureJob& job);

// Pixel conversions to RGBA8 (alpha 255).
std::uint8_t expand5(std::uint32_t value);
std::uint32_t rgba_from_5551(std::uint16_t pixel);
std::uint32_t rgba_from_8888(std::uint32_t pixel);
// BGRA rows with a row pitch in bytes to RGBA8 rows without gaps.
void bgra_to_rgba(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t pitch,
                  std::vector<std::uint32_t>& out);
// width x height pixels of a framebuffer at an RDRAM address (2 or 4 bytes per pixel), row after row;
// every read stays inside the 8 MiB of RDRAM.
void read_vi_framebuffer(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t width, std::uint32_t height,
                         std::uint32_t bytes_per_pixel, std::vector<std::uint32_t>& out);

// Height of the VI picture from its vertical start and y scale (240 without a usable start, at most 1024).
std::uint32_t vi_height(const ultraos::renderer::ViRegisters& regs);
// Gfx Thread: writes the framebuffer the VI registers of the screen update show, to the shot path
// (answering the shot) or, without one, into the dump folder; the PNG is encoded and written on the output thread.
void dump_vi_frame(std::uint8_t* rdram, const ultraos::renderer::ViRegisters& regs, std::uint64_t frame,
                   const std::string& shot_path);

// Present thread: one captured present (edges measurement, present dumps).
void on_present_capture(CaptureState& state, Kiln::Renderer& renderer, const Kiln::FrameCapture& capture);

// What the capture uses of the command channel; the channel hands it in when it starts.
struct ChannelLink
{
  std::atomic<std::int32_t>& (*edges_requests)() = nullptr;
  std::string (*edges_folder)() = nullptr;
  void (*post_reply)(std::string_view text) = nullptr;
  // failure: empty when the shot was written, else why not.
  void (*report_shot)(const std::string& path, std::uint64_t frame, int width, int height, double mean,
                      const std::string& failure) = nullptr;
  // The latency probe sees every captured present first; true when it took it.
  bool (*latency_capture)(const Kiln::FrameCapture& capture) = nullptr;
};
void set_channel(const ChannelLink& link);

} // namespace vesk::capture
