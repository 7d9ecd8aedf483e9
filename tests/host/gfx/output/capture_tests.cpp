// Present captures, frame dumps and the PNG writer: pixel conversions, the queue's byte limit, the
// edges measurement on tiny captures, file names, and what a file that cannot be written reports.
#include "common/output_files.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/gfx/bridge.h"
#include "host/gfx/output/capture.h"
#include "host/gfx/output/png_writer.h"
#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "tests/host/gfx/fake_rdram.h"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <thread>

namespace vesk
{
namespace
{

using ultraos::renderer::ViRegisters;

// Decoded RGBA8 pixels of a PNG file, empty when it cannot be read.
std::vector<std::uint32_t> read_png(const std::filesystem::path& path, int& width, int& height)
{
  // Reads the whole file; a missing or unreadable file gives an empty string, which the decoder
  // then rejects.
  const std::string bytes = test::read_file(path);
  int channels = 0;
  // Asking for 4 channels makes stb return RGBA8 whatever the file holds; channels only receives
  // the file's own count.
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  // A file that cannot be decoded (absent, empty, or only partly written) gives an empty vector,
  // which wait_for_file treats as not yet complete.
  if (data == nullptr)
    return {};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  // Bytes R, G, B, A of each pixel become one word with red in the low byte on a little-endian
  // host, the layout rgba() builds.
  std::memcpy(pixels.data(), data, pixels.size() * 4);
  // The decoded buffer is stb's own allocation and is released once the pixels are copied out.
  stbi_image_free(data);
  return pixels;
}

// Waits for the capture workers to write a file (they run on their own threads).
bool wait_for_file(const std::filesystem::path& path)
{
  // test::eventually repeats the check, so a file that exists but is still being written is simply
  // tried again.
  return test::eventually(
      [&]
      {
        // Complete once the decoder reads it.
        std::error_code ec;
        int w = 0, h = 0;
        // The error_code overload keeps exists() from throwing while a worker creates the file;
        // existence alone is not enough, because a half-written PNG does not decode.
        return std::filesystem::exists(path, ec) && !read_png(path, w, h).empty();
      });
}

// Packs red into the lowest byte and sets alpha to 0xFF, so rgba(255, 0, 0) is 0xFF0000FF, the
// order read_png yields.
constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
  return r | (g << 8) | (b << 16) | 0xFF000000u;
}

// What the capture told the command channel.
struct ChannelRecord
{
  // The capture counts this down by one per present while an edges measurement runs; the edges
  // test stores a frame count and expects 0 once the reply is sent.
  std::atomic<std::int32_t> edges{0};
  // Folder the edges images are written to.
  std::string folder;
  std::vector<std::string> replies;
  // One report per dump_vi_frame call that names a shot path, whether or not the file was written.
  struct Shot
  {
    std::string path;
    std::uint64_t frame;
    int width, height;
    double mean;
    std::string failure; // empty when written
  };
  std::vector<Shot> shots;
};
// The callbacks given to set_channel are captureless lambdas, so they reach the fixture's record
// through this pointer, set in SetUp.
ChannelRecord* s_channel = nullptr;

class Capture : public testing::Test
{
protected:
  void SetUp() override
  {
    gfx::reset_gfx();
    s_channel = &m_channel;
    // Four callbacks, in order: the edges counter, the edges folder, a text reply and a shot
    // report.
    capture::set_channel({
        []() -> std::atomic<std::int32_t>& { return s_channel->edges; },
        [] { return s_channel->folder; },
        [](std::string_view text) { s_channel->replies.emplace_back(text); },
        [](const std::string& path, std::uint64_t frame, int width, int height, double mean, const std::string& failure)
        {
          s_channel->shots.push_back({path, frame, width, height, mean, failure});
        },
    });
    // Tests change the global options, so they are saved here and restored in TearDown; dump_dir
    // points frame dumps at the temporary folder.
    m_saved_options = g_host_options;
    g_host_options.dump_dir = m_folder.path();
  }
  void TearDown() override
  {
    // Clears the callbacks before m_channel, which s_channel points to, goes away with the
    // fixture.
    capture::set_channel({});
    g_host_options = m_saved_options;
    gfx::reset_gfx();
  }

  ChannelRecord m_channel;
  // Capture state passed to on_present_capture; fresh for each test.
  capture::CaptureState m_capture;
  HostOptions m_saved_options;
  test::TempFolder m_folder;
  test::FakeRdram m_rdram;
};

TEST_F(Capture, PixelConversions)
{
  // Matches v × 255 / 31 truncated: 16 × 255 / 31 = 131.6, giving 131; 0 and 31 reach the ends 0
  // and 255.
  EXPECT_EQ(capture::expand5(0), 0);
  EXPECT_EQ(capture::expand5(16), 131);
  EXPECT_EQ(capture::expand5(31), 255);
  // RGBA5551: red, green, blue; the alpha bit is ignored.
  EXPECT_EQ(capture::rgba_from_5551(0xF800), rgba(255, 0, 0));
  // 0x07C1 has green 31 and the alpha bit set; the result is opaque green all the same.
  EXPECT_EQ(capture::rgba_from_5551(0x07C1), rgba(0, 255, 0));
  // 0x0020 puts 16 in the blue field (0x20 >> 1), which expands to 131.
  EXPECT_EQ(capture::rgba_from_5551(0x0020), rgba(0, 0, 131));
  // Bytes are R, G, B, A from the top; the alpha byte 0 is dropped and the result is opaque.
  EXPECT_EQ(capture::rgba_from_8888(0x11223300), rgba(0x11, 0x22, 0x33));

  // A BGRA capture with a row pitch wider than its pixels.
  const std::uint8_t bgra[] = {1, 2, 3, 0, 4, 5, 6, 0, 99, 99, 7, 8, 9, 0, 10, 11, 12, 0, 99, 99};
  std::vector<std::uint32_t> out;
  // Width 2, height 2, pitch 10: each row has 8 bytes of B, G, R, A pixels followed by two padding
  // bytes (99) that must be skipped, so the second row starts at byte 10.
  capture::bgra_to_rgba(bgra, 2, 2, 10, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{rgba(3, 2, 1), rgba(6, 5, 4), rgba(9, 8, 7), rgba(12, 11, 10)}));
}

TEST_F(Capture, FramebufferReadsUseRdramWordOrderAndStayInside8MiB)
{
  // Halfwords of one host-order word: the pixel at A is read at A XOR 2.
  m_rdram.put(0x1000, 0xF80107C1); // red, then green
  m_rdram.put(0x2000, 0x11223344);
  m_rdram.put(0x0000, 0xAABBCCDD);
  m_rdram.put(0x7FFFFC, 0x00003E00); // last halfword of RDRAM: blue... at 0x7FFFFE
  std::vector<std::uint32_t> out;

  // Arguments after the RDRAM pointer: origin, width, height, bytes per pixel, output.
  capture::read_vi_framebuffer(m_rdram.data(), 0x1000, 2, 1, 2, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{rgba(255, 0, 0), rgba(0, 255, 0)}));
  // The 0x80000000 segment bit is dropped so the read lands at 0x2000; with 4-byte pixels the word
  // is RGBA8888 and 0x44, the alpha, is ignored.
  capture::read_vi_framebuffer(m_rdram.data(), 0x80002000, 1, 1, 4, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{rgba(0x11, 0x22, 0x33)}));
  // A framebuffer running past the end wraps to the start of RDRAM.
  capture::read_vi_framebuffer(m_rdram.data(), 0x7FFFFC, 2, 1, 4, out);
  // The first pixel is 0x00003E00 at 0x7FFFFC; the second, at 0x800000, wraps to address 0 and
  // reads 0xAABBCCDD.
  EXPECT_EQ(out, (std::vector<std::uint32_t>{rgba(0, 0, 0x3E), rgba(0xAA, 0xBB, 0xCC)}));
  capture::read_vi_framebuffer(m_rdram.data(), 0x7FFFFE, 2, 1, 2, out);
  // The second 16-bit pixel wraps to address 0, is read at 0 XOR 2, and gets the high halfword of
  // 0xAABBCCDD.
  EXPECT_EQ(out[1], capture::rgba_from_5551(0xAABB));
}

TEST_F(Capture, ViHeightFromVerticalStartAndYScale)
{
  const struct
  {
    // v_start holds the first line in its upper 16 bits and the end in its lower 16; y_scale gives
    // the vertical scale with 0x400 as 1.
    std::uint32_t v_start, y_scale, height;
  } cases[] = {
      {0x002501FF, 0, 237},   {0x002501FF, 0x400, 237},  {0x002501FF, 0x800, 474},
      {0x01FF0025, 0, 240},   {0, 0x400, 240},           {0x000003FF, 0xFFF, 1024},
      {0x00000002, 0x001, 0}, {0x002501FF, 0x1400, 237}, // only 12 bits of the scale count
  };
  for (const auto& c : cases)
  {
    ViRegisters regs{};
    regs.v_start = c.v_start;
    regs.y_scale = c.y_scale;
    EXPECT_EQ(capture::vi_height(regs), c.height) << std::hex << c.v_start << " " << c.y_scale;
  }
}

TEST_F(Capture, QueueByteLimit)
{
  constexpr std::uint64_t mib = 1024 * 1024;
  constexpr std::uint64_t full_hd = 1920 * 1080 * 4;
  EXPECT_FALSE(capture::fits_queue(505 * mib, full_hd));
  // A 1920 × 1080 RGBA frame is 8,294,400 bytes, about 7.9 MiB: with 500 MiB already queued it
  // fits, with 505 MiB it does not.
  EXPECT_TRUE(capture::fits_queue(500 * mib, full_hd));
  EXPECT_TRUE(capture::fits_queue(0, capture::queue_limit));
  // A single job of exactly queue_limit fits only on an empty queue; one more byte queued rejects
  // it.
  EXPECT_FALSE(capture::fits_queue(1, capture::queue_limit));
  // A size this large must not wrap the sum around into a value that fits.
  EXPECT_FALSE(capture::fits_queue(0, ~std::uint64_t{0}));
}

TEST_F(Capture, PngRoundTripAndFailures)
{
  const std::vector<std::uint32_t> pixels = {rgba(1, 2, 3), rgba(250, 128, 0), rgba(0, 0, 255),
                                             rgba(9, 9, 9), rgba(10, 20, 30),  rgba(255, 255, 255)};
  const std::string path = (m_folder / "round.png").string();
  // The writer takes packed rgba() words, width 3 and height 2.
  ASSERT_TRUE(write_png(path, pixels.data(), 3, 2));
  int width = 0, height = 0;
  // The decoded pixels equal the input exactly, so the round trip loses nothing.
  EXPECT_EQ(read_png(path, width, height), pixels);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);

  // A directory that does not exist makes the open fail.
  EXPECT_FALSE(write_png((m_folder / "missing" / "x.png").string(), pixels.data(), 3, 2));
  // On Linux /dev/full opens fine but every write fails, so the writer has to check the writes
  // too.
  EXPECT_FALSE(write_png("/dev/full", pixels.data(), 3, 2)); // opens, cannot be written
  EXPECT_FALSE(write_png((m_folder / "empty.png").string(), pixels.data(), 0, 2));
  // A zero width is refused before anything is created.
  EXPECT_FALSE(std::filesystem::exists(m_folder / "empty.png"));
}

TEST_F(Capture, FrameDumpsAndShots)
{
  // A 64 x 2 16-bit framebuffer: the first row red, the second blue.
  constexpr std::uint32_t origin = 0x123456 & ~3u;
  // Each row is 64 pixels × 2 bytes = 128 bytes = 32 words; 0xF801 is red and 0x003F blue, both
  // with the alpha bit set.
  for (std::uint32_t i = 0; i < 32; ++i)
  {
    m_rdram.put(origin + i * 4, 0xF801F801);
    m_rdram.put(origin + 128 + i * 4, 0x003F003F);
  }
  ViRegisters regs{};
  // Type 2 is the 16-bit format the log names; types 0 and 1 are refused in
  // FramesThatCannotBeDumped.
  regs.status = 2;
  regs.origin = 0x80000000 | origin;
  regs.width = 64;
  regs.v_start = 0x00000004; // height 2

  testing::internal::CaptureStdout();
  // An empty path makes a frame dump into dump_dir, named from frame number, size and origin.
  capture::dump_vi_frame(m_rdram.data(), regs, 7, "");
  // Called before the output and the file are checked.
  finish_background_writes();
  const std::string name = "kiln_frame000007_64x2_123454.png";
  // Mean level 85.0: red (255, 0, 0) and blue (0, 0, 255) each average 85 over their three
  // channels.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[kiln] frame 7 (gfx task 0): VI origin 0x123454 64x2 16-bit, mean level 85.0 -> " +
                (m_folder / name).string() + "\n");
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels = read_png(m_folder / name, width, height);
  // 64 × 2 = 128 pixels: the first is in the red row, the last in the blue row.
  ASSERT_EQ(pixels.size(), 128u);
  EXPECT_EQ(pixels[0], rgba(255, 0, 0));
  EXPECT_EQ(pixels[127], rgba(0, 0, 255));

  // A shot reports its file; a file that cannot be written answers an error and says so.
  const std::string shot = (m_folder / "shot.png").string();
  const std::string bad_shot = (m_folder / "missing" / "shot.png").string();
  // A named shot goes to that path instead of dump_dir and is reported through the shot callback.
  capture::dump_vi_frame(m_rdram.data(), regs, 8, shot);
  testing::internal::CaptureStderr();
  capture::dump_vi_frame(m_rdram.data(), regs, 9, bad_shot);
  finish_background_writes();
  // The error text is the system's message for the missing folder, and the same text is the
  // failure in the report.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kiln] frame 9: cannot write " + bad_shot + " (No such file or directory)\n");
  ASSERT_EQ(m_channel.shots.size(), 2u);
  EXPECT_EQ(m_channel.shots[0].path, shot);
  EXPECT_EQ(m_channel.shots[0].frame, 8u);
  EXPECT_EQ(m_channel.shots[0].width, 64);
  EXPECT_EQ(m_channel.shots[0].height, 2);
  EXPECT_DOUBLE_EQ(m_channel.shots[0].mean, 85.0);
  EXPECT_EQ(m_channel.shots[0].failure, "");
  EXPECT_TRUE(std::filesystem::exists(shot));
  EXPECT_EQ(m_channel.shots[1].path, bad_shot);
  EXPECT_EQ(m_channel.shots[1].failure, "No such file or directory");
}

TEST_F(Capture, FramesThatCannotBeDumped)
{
  const struct
  {
    std::uint32_t width, status, v_start, y_scale;
    const char* line;
  } cases[] = {
      {63, 2, 0x002501FF, 0, "[kiln] frame 3: VI width 63 type 2 height 237 not dumpable\n"},
      {1025, 3, 0x002501FF, 0, "[kiln] frame 3: VI width 1025 type 3 height 237 not dumpable\n"},
      {320, 0, 0x002501FF, 0, "[kiln] frame 3: VI width 320 type 0 height 237 not dumpable\n"},
      {320, 1, 0x002501FF, 0, "[kiln] frame 3: VI width 320 type 1 height 237 not dumpable\n"},
      {320, 2, 0x00000002, 1, "[kiln] frame 3: VI width 320 type 2 height 0 not dumpable\n"},
  };
  const std::string shot = (m_folder / "shot.png").string();
  for (const auto& c : cases)
  {
    ViRegisters regs{};
    regs.width = c.width;
    regs.status = c.status;
    regs.v_start = c.v_start;
    regs.y_scale = c.y_scale;
    // Cleared per case so each case checks exactly one report.
    m_channel.shots.clear();
    testing::internal::CaptureStdout();
    // Widths 63 and 1025, types 0 and 1, and height 0 are each refused; the shot is still
    // reported, with size 0 × 0 and a failure text.
    capture::dump_vi_frame(m_rdram.data(), regs, 3, shot);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    ASSERT_EQ(m_channel.shots.size(), 1u);
    EXPECT_EQ(m_channel.shots[0].width, 0);
    EXPECT_EQ(m_channel.shots[0].height, 0);
    EXPECT_EQ(m_channel.shots[0].failure, "the VI shows no frame that can be saved");
  }
  // None of the refused frames left a file behind.
  EXPECT_TRUE(std::filesystem::is_empty(m_folder.path()));
}

TEST_F(Capture, WorkersCountOnlyWrittenFiles)
{
  capture::CaptureJob job;
  job.frame = 5;
  job.width = 1;
  job.height = 1;
  job.pixels = {rgba(1, 2, 3)};
  job.path = (m_folder / "missing" / "present.png").string();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The main image cannot be written, so the job fails, logs to stderr only and leaves
  // present_dumps unchanged.
  EXPECT_FALSE(capture::write_job(job));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kiln] present 5: cannot write " + job.path + " (No such file or directory)\n");
  EXPECT_EQ(g_run_counters.bridge.present_dumps.load(), 0u);

  // A written main image with an unwritable native one is not counted either.
  job.path = (m_folder / "present.png").string();
  job.native_path = (m_folder / "missing" / "native.png").string();
  job.native_width = 1;
  job.native_height = 1;
  job.native_pixels = {rgba(4, 5, 6)};
  testing::internal::CaptureStderr();
  // The job succeeds only when every image it carries is written; a failed native image makes it
  // fail even though the main one was written.
  EXPECT_FALSE(capture::write_job(job));
  // Only drains the captured stderr; the text was checked above.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_run_counters.bridge.present_dumps.load(), 0u);

  job.native_path = (m_folder / "native.png").string();
  testing::internal::CaptureStdout();
  // With both paths writable the job succeeds, logs one line and counts once.
  EXPECT_TRUE(capture::write_job(job));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[kiln] present 5: 1x1 (not shown: window occluded) -> " + job.path + "\n");
  EXPECT_EQ(g_run_counters.bridge.present_dumps.load(), 1u);
}

// A capture of one colour in BGRA rows with the present queue's pitch.
struct TestCapture
{
  TestCapture(std::uint32_t width, std::uint32_t height, std::uint64_t frame)
      : pitch(Kiln::PresentQueue::captureRowPitch(width)), bytes(static_cast<std::size_t>(pitch) * height, 0)
  {
    record.pixels = bytes.data();
    record.width = width;
    record.height = height;
    record.rowPitch = pitch;
    record.frameIndex = frame;
    record.presented = true;
  }
  // Sets the B, G and R bytes of columns [from, to) in every row to level, leaving the alpha byte
  // as it was.
  void fill_columns(std::uint32_t from, std::uint32_t to, std::uint8_t level)
  {
    for (std::uint32_t y = 0; y < record.height; ++y)
    {
      for (std::uint32_t x = from; x < to; ++x)
        std::memset(&bytes[static_cast<std::size_t>(y) * pitch + x * 4], level, 3);
    }
  }
  std::uint32_t pitch;
  std::vector<std::uint8_t> bytes;
  Kiln::FrameCapture record;
};

// A renderer over an application that was not set up, with a present queue of its own.
struct QueueRenderer
{
  static std::unique_ptr<Kiln::Application> application()
  {
    Kiln::AppConfiguration config;
    // Keeps the application from using local app data or saving its configuration.
    config.useLocalAppData = false;
    config.persistConfiguration = false;
    auto app = std::make_unique<Kiln::Application>(Kiln::RendererCore{}, config);
    // The application is never set up, so the present queue the capture code uses is installed
    // directly through the internals.
    Kiln::internals(*app).presentQueue = std::make_unique<Kiln::PresentQueue>();
    return app;
  }

  // Declared before queue, which is initialised from this renderer's application; the member order
  // matters.
  Kiln::Renderer renderer{application()};
  Kiln::PresentQueue& queue = *Kiln::ApplicationInternals::applicationOf(renderer).getPresentQueue();
};

TEST_F(Capture, PresentPairWritesTheCaptureAndTheNativeImage)
{
  // With 2, frame 42 is written below and frame 43 is not.
  g_host_options.present_dump_every = 2;
  // Also writes the VI framebuffer from RDRAM as a native image next to the capture.
  g_host_options.present_pair = true;
  m_capture.rdram = m_rdram.data();
  // 320 × 240 16-bit pixels fill 153,600 bytes from 0x100000, two green pixels per word.
  for (std::uint32_t i = 0; i < 320 * 240 / 2; ++i)
    m_rdram.put(0x100000 + i * 4, 0x07C107C1);
  QueueRenderer kiln;
  TestCapture c(1280, 960, 42);
  c.fill_columns(0, 1280, 200);
  // The segment bit is dropped like other VI origins, so the frame is read at 0x100000.
  c.record.viAddress = 0x80100000;
  c.record.viWidth = 320;
  c.record.viHeight = 240;
  c.record.viPixelSize = 2;
  TestCapture odd(64, 64, 43);

  testing::internal::CaptureStdout();
  // The odd frame goes first and must leave no file.
  capture::on_present_capture(m_capture, kiln.renderer, odd.record);
  capture::on_present_capture(m_capture, kiln.renderer, c.record);
  ASSERT_TRUE(wait_for_file(m_folder / "present_000042_1280x960.png"));
  ASSERT_TRUE(wait_for_file(m_folder / "present_000042_native_320x240.png"));
  EXPECT_TRUE(test::eventually([] { return g_run_counters.bridge.present_dumps.load() != 0; }));
  // Only drains stdout; the log lines are not checked here.
  testing::internal::GetCapturedStdout();
  int width = 0, height = 0;
  EXPECT_EQ(read_png(m_folder / "present_000042_1280x960.png", width, height)[0], rgba(200, 200, 200));
  EXPECT_EQ(read_png(m_folder / "present_000042_native_320x240.png", width, height)[0], rgba(0, 255, 0));
  EXPECT_FALSE(std::filesystem::exists(m_folder / "present_000043_64x64.png"));
}

TEST_F(Capture, EdgesMeasurementComparesFramePairsAndRestartsOnASizeChange)
{
  QueueRenderer kiln;
  Kiln::PresentQueue& queue = kiln.queue;
  // An interval of 1 captures every present; the saved interval of 30 is what the queue gets back
  // when the measurement ends.
  queue.captureInterval.store(1);
  m_capture.saved_interval.store(30);
  m_capture.edges_armed.store(true);
  m_channel.folder = (m_folder / "edges").string();
  std::filesystem::create_directories(m_channel.folder);

  // 48 x 48: bands of 2 columns and 2 rows. Black, then the left band white, then black again...
  m_channel.edges.store(4);
  for (std::uint64_t frame = 0; frame < 4; ++frame)
  {
    TestCapture c(48, 48, frame);
    if (frame % 2 == 1)
      c.fill_columns(0, 2, 255);
    capture::on_present_capture(m_capture, kiln.renderer, c.record);
  }
  // One measurement gives exactly one reply, sent when the countdown reaches 0.
  ASSERT_EQ(m_channel.replies.size(), 1u);
  // Left band: 255 per pair; the top and bottom rows change in 2 of 48 columns: 255 x 2 / 48.
  EXPECT_EQ(m_channel.replies[0],
            "ok edges frames=3 size=48x48 band=2 left_mean=255.00 left_max=255.00 right_mean=0.00 right_max=0.00 "
            "col_max=255.00 col_x=0 top_mean=10.62 top_max=10.62 bottom_mean=10.62 bottom_max=10.62 "
            "row_max=10.62 row_y=0");
  // The capture interval is restored, the measurement disarmed, and the countdown left at 0.
  EXPECT_EQ(queue.captureInterval.load(), 30u);
  EXPECT_FALSE(m_capture.edges_armed.load());
  EXPECT_EQ(m_channel.edges.load(), 0);

  // A size change in the middle restarts the statistics, not the countdown.
  m_channel.edges.store(5);
  const std::uint32_t sizes[] = {48, 48, 24, 24, 24};
  for (std::uint64_t frame = 0; frame < 5; ++frame)
    capture::on_present_capture(m_capture, kiln.renderer, TestCapture(sizes[frame], sizes[frame], 10 + frame).record);
  ASSERT_EQ(m_channel.replies.size(), 2u);
  EXPECT_EQ(m_channel.replies[1].substr(0, 34), "ok edges frames=2 size=24x24 band=");

  // At most six edges images per measurement.
  m_channel.edges.store(8);
  for (std::uint64_t frame = 0; frame < 8; ++frame)
    capture::on_present_capture(m_capture, kiln.renderer, TestCapture(24, 24, 100 + frame).record);
  ASSERT_TRUE(wait_for_file(std::filesystem::path(m_channel.folder) / "edges_000105_24x24.png"));
  int images = 0;
  // Waits, up to 200 × 10 ms, until all 4 + 5 + 6 images of the three measurements exist, so that
  // the missing 000106 file is not just a write still pending.
  for (int i = 0; i < 200 && images < 4 + 5 + 6; ++i)
  {
    images = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_channel.folder))
      ++images;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_channel.folder) / "edges_000106_24x24.png"));
}

TEST_F(Capture, TheLatencyProbeSeesEachPresentFirst)
{
  static std::vector<std::uint64_t> s_seen;
  static bool s_take = true;
  s_seen.clear();
  // A fifth callback, the latency probe, is added; the shot callback is left null.
  capture::set_channel({
      []() -> std::atomic<std::int32_t>& { return s_channel->edges; },
      [] { return s_channel->folder; },
      [](std::string_view text) { s_channel->replies.emplace_back(text); },
      nullptr,
      [](const Kiln::FrameCapture& capture)
      {
        // The probe sees every present before any dump; returning true takes that present, so it
        // is not written.
        s_seen.push_back(capture.frameIndex);
        return s_take;
      },
  });
  // Every present would be dumped, so only the probe's answer decides which file appears.
  g_host_options.present_dump_every = 1;
  QueueRenderer kiln;
  TestCapture taken(64, 64, 7);
  TestCapture left(64, 64, 8);
  testing::internal::CaptureStdout();
  capture::on_present_capture(m_capture, kiln.renderer, taken.record);
  s_take = false;
  capture::on_present_capture(m_capture, kiln.renderer, left.record);
  ASSERT_TRUE(wait_for_file(m_folder / "present_000008_64x64.png"));
  EXPECT_TRUE(test::eventually([] { return g_run_counters.bridge.present_dumps.load() != 0; }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_seen, (std::vector<std::uint64_t>{7, 8}));
  // Frame 7 was taken by the probe and left no file; frame 8 was left and was written.
  EXPECT_FALSE(std::filesystem::exists(m_folder / "present_000007_64x64.png")) << "a present the probe took";
}

} // namespace
} // namespace vesk
