// The display-list tracer on fixture lists: its text output, which tasks it picks, and its dumps.
#include "host/core/host_state.h"
#include "host/dl_tracer.h"
#include "host/harness/command_channel.h"
#include "tests/host/gfx/passes/dl_fixture.h"
#include "tests/support/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test
{
namespace
{

constexpr std::uint32_t s_list = 0x1000;
constexpr std::uint32_t s_ucode = 0x80012340;

// g_host_options and the channel requests are global, so SetUp and TearDown reset both to keep one
// test's settings out of the next. dl_log and dl_every start at 0, so a test gets no summaries
// unless it asks for them.
class TracerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    g_host_options = HostOptions();
    g_host_options.dl_log = 0;
    g_host_options.dl_every = 0;
    ctl::reset();
    folder = vesk::test::test_temp_path("dltrace_");
    // The dump folder is emptied before each test, because later tests check which files it holds
    // and count the composites in it.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override
  {
    g_host_options = HostOptions();
    ctl::reset();
  }

  // A projection loaded and multiplied, two vertices and a triangle, a 16 x 16 texture loaded as a block and drawn
  // by a texture rectangle in a called list, and a 320-wide colour image.
  void write_fixture()
  {
    float m[16];
    identity(m);
    m[0] = 1.5f;
    m[14] = 0.25f;
    // The matrix and the vertices are reached through segment-relative addresses: the expected
    // trace reads 0x01000040 from 002040, so the list's first command bases segment 1 at 0x2000.
    rdram.matrix(0x2000, m);
    // Two vertices of 16 bytes each, matching "data 002040+32" in the expected trace.
    const std::uint32_t vertices[] = {0x000A0014, 0, 0x00200040, 0xFF8000FF, 0xFFF60014, 0, 0x00000040, 0x00FF00FF};
    for (std::uint32_t i = 0; i < 8; ++i)
      rdram.word(0x2040 + 4 * i, vertices[i]);
    // The 16 words fill the 64 bytes that the load's "data 002080+64" line covers.
    for (std::uint32_t i = 0; i < 16; ++i)
      rdram.word(0x2080 + 4 * i, (i + 1) * 0x01010101u);
    ListWriter(rdram, s_list)
        .cmd(0xDB060004, 0x00002000)
        .cmd(0xDA380007, 0x01000000)
        .cmd(0xDA380005, 0x01000000)
        .cmd(0x01002004, 0x01000040)
        .cmd(0x05000204, 0x00000000)
        .cmd(0xFD100000, 0x01000080)
        .cmd(0xF5100000, 0x07000000)
        .cmd(0xF3000000, 0x0701F000)
        .cmd(0xF5100000, 0x00000000)
        .cmd(0xF2000000, 0x0003C03C)
        .cmd(0xDE000000, 0x00003000)
        .cmd(0xFF10013F, 0x00100000)
        .cmd(0xDF000000, 0x00000000);
    // The texture rectangle takes the two following words as its halves. The trace prints them as
    // "texrect halves" and resumes at 003018, and they are left out of cmds=15, which counts the
    // 13 main commands plus the two printed in this list.
    ListWriter(rdram, 0x3000)
        .cmd(0xE4050050, 0x00010010)
        .cmd(0xE1000000, 0x00000000)
        .cmd(0xF1000000, 0x04000400)
        .cmd(0xDF000000, 0x00000000);
  }

  // The list goes in with the top bit set as a 0x80000000-based address, and the output shows it
  // as a 24-bit offset such as 001000.
  std::string trace(std::uint32_t n, std::uint32_t list = s_list)
  {
    testing::internal::CaptureStdout();
    dltrace::trace_task(rdram.bytes.data(), n, s_ucode, list | 0x80000000u);
    return testing::internal::GetCapturedStdout();
  }

  // The task numbers of the summary lines in out.
  static std::vector<int> summarised(const std::string& out)
  {
    std::vector<int> tasks;
    // 10 is the length of "[dl] task ", so atoi reads the task number right after it.
    for (std::size_t at = out.find("[dl] task "); at != std::string::npos; at = out.find("[dl] task ", at + 1))
      tasks.push_back(std::atoi(out.c_str() + at + 10));
    return tasks;
  }

  // The tracer reads through a 64 MiB window.
  Rdram rdram{64u << 20};
  std::filesystem::path folder;
};

TEST_F(TracerTest, TracesAFixtureListCommandByCommand)
{
  write_fixture();
  // dl_trace set to 0 and dl_log set to 1 select only task 0, for a full command trace plus its
  // summary. The called list's commands appear between 001050 and 001058, in the order they ran.
  g_host_options.dl_trace = 0;
  g_host_options.dl_log = 1;
  EXPECT_EQ(trace(0), "[trace] 001000: DB060004 00002000\n"
                      "[trace] 001008: DA380007 01000000\n"
                      "[trace]   proj 1.5 0 0 0 0 1 0 0 0 0 1 0 0 0 0.25 1\n"
                      "[trace] 001010: DA380005 01000000\n"
                      "[trace]   proj mul 1.5 0 0 0 0 1 0 0 0 0 1 0 0 0 0.25 1\n"
                      "[trace] 001018: 01002004 01000040\n"
                      "[trace]   data 002040+32 80FC1C55\n"
                      "[trace] 001020: 05000204 00000000\n"
                      "[trace] 001028: FD100000 01000080\n"
                      "[trace] 001030: F5100000 07000000\n"
                      "[trace] 001038: F3000000 0701F000\n"
                      "[trace]   data 002080+64 58280D35\n"
                      "[trace] 001040: F5100000 00000000\n"
                      "[trace] 001048: F2000000 0003C03C\n"
                      "[trace] 001050: DE000000 00003000\n"
                      "[trace] 003000: E4050050 00010010\n"
                      "[trace]   texrect halves 00000000 04000400\n"
                      "[trace] 003018: DF000000 00000000\n"
                      "[trace] 001058: FF10013F 00100000\n"
                      "[trace] 001060: DF000000 00000000\n"
                      "[dl] task 0 ucode 0x80012340 dl 0x001000: cmds=15 dls=1 mtx=2 vtx=2 tris=1 texrects=1 "
                      "fillrects=0 loads=1 timgs=1 cimg=0x100000 w=320\n"
                      "[dl]   textures: RGBA16@002080:16x16\n");
  // Outside the trace window and the summary range nothing is printed at all.
  EXPECT_EQ(trace(1), "");
}

TEST_F(TracerTest, EndsOfTheWalk)
{
  g_host_options.dl_log = 1;
  // A list that calls itself nests too deep; one that never ends runs out of commands.
  ListWriter(rdram, 0x5000).cmd(0xDE000000, 0x5000);
  // The self-calling list stops after 20 nested calls and is marked BAD. The next one differs only
  // in 0x00010000 of its first word, never nests (dls rises with cmds), and stops at the
  // 200000-command cap marked TRUNCATED.
  EXPECT_EQ(trace(0, 0x5000), "[dl] task 0 ucode 0x80012340 dl 0x005000: cmds=20 dls=20 mtx=0 vtx=0 tris=0 "
                              "texrects=0 fillrects=0 loads=0 timgs=0 cimg=0x000000 w=0 (BAD)\n");
  ListWriter(rdram, 0x6000).cmd(0xDE010000, 0x6000);
  EXPECT_EQ(trace(0, 0x6000), "[dl] task 0 ucode 0x80012340 dl 0x006000: cmds=200000 dls=200000 mtx=0 vtx=0 tris=0 "
                              "texrects=0 fillrects=0 loads=0 timgs=0 cimg=0x000000 w=0 (TRUNCATED)\n");
}

TEST_F(TracerTest, PicksTasksByOptionsAndRequests)
{
  write_fixture();
  auto run = [&](std::uint32_t first, std::uint32_t last)
  {
    std::string out;
    for (std::uint32_t n = first; n <= last; ++n)
      out += trace(n);
    return out;
  };
  // The --verbose defaults: tasks 0 to 7 and every 60th, summaries only.
  g_host_options.dl_log = 8;
  // dl_log 8 selects tasks 0 to 7 and dl_every 60 adds every multiple of 60. Over 0 to 130 that
  // adds only 60 and 120, since 0 is already in.
  g_host_options.dl_every = 60;
  std::string out = run(0, 130);
  EXPECT_EQ(summarised(out), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 60, 120}));
  EXPECT_EQ(out.find("[trace]"), std::string::npos);

  // "dltrace 3" at task count 100 traces tasks 102 to 104.
  g_host_options.dl_log = 0;
  g_host_options.dl_every = 0;
  // A trace_start of 102 with trace_count 3 covers tasks 102, 103 and 104, which get both the
  // command trace and a summary.
  ctl::capture_requests().trace_start = 102;
  ctl::capture_requests().trace_count = 3;
  out = run(100, 106);
  EXPECT_EQ(summarised(out), (std::vector<int>{102, 103, 104}));
  EXPECT_NE(out.find("[trace] 001000: "), std::string::npos);

  // --dump-frames: decimal items only; the others match no task.
  ctl::reset();
  g_host_options.dump_dir = folder;
  // Empty, non-numeric, negative and out-of-range items are skipped, so only 3 and 5 are
  // summarised, and without a command trace.
  g_host_options.dump_frames = "3,,x,5,99999999999,-1";
  out = run(0, 6);
  EXPECT_EQ(summarised(out), (std::vector<int>{3, 5}));
  EXPECT_EQ(out.find("[trace]"), std::string::npos);
}

TEST_F(TracerTest, AChannelDumpWritesTheNextTasksAndTracesThem)
{
  write_fixture();
  // Three vertices for a drawn triangle, and a load of 8 vertices from slot 60 that must stop at slot 63.
  const std::uint32_t vertices[] = {0x00000000, 0,          0,          0xFFFFFFFF, 0x00000001, 0,
                                    0,          0xFFFFFFFF, 0xFFFF0000, 0,          0,          0xFFFFFFFF};
  for (std::uint32_t i = 0; i < 12; ++i)
    rdram.word(0x2400 + 4 * i, vertices[i]);
  ListWriter(rdram, 0x4000)
      .cmd(0xFF10013F, 0x00100000)
      .cmd(0xE3000A01, 0x00300000) // fill cycle
      .cmd(0xF7000000, 0xF801F801)
      .cmd(0xF6050050, 0x00000000)
      .cmd(0xDA380007, 0x00002000)
      .cmd(0x01003006, 0x00002400)
      .cmd(0x01008088, 0x00002400)
      .cmd(0x05000204, 0x00000000)
      .cmd(0xDE010000, 0x00001000);

  ctl::CaptureRequests& requests = ctl::capture_requests();
  requests.dump_folder = folder.string();
  requests.trace_start = -2;
  // With dump at 2, tasks 40 and 41 are dumped and summarised, task 40's trace is printed, and
  // task 42 prints nothing once the request is used up. The list ends by branching into the
  // fixture list, whose 16 x 16 texture is dumped too.
  requests.dump = 2;
  const std::string first = trace(40, 0x4000);
  const std::string second = trace(41, 0x4000);
  const std::string third = trace(42, 0x4000);
  EXPECT_NE(first.find("[trace] 004000: FF10013F 00100000\n"), std::string::npos);
  EXPECT_NE(first.find("[dl]   dumped 1 textures + composite (2 tris drawn) to " + folder.string() + "\n"),
            std::string::npos)
      << first;
  EXPECT_NE(second.find("[dl] task 41 "), std::string::npos);
  EXPECT_EQ(third, "");
  // File names start with the five-digit task number. The texture is named by address, format and
  // size, the composite by its size, and the colour image by its address.
  for (const char* name : {"task00040_tex_002080_RGBA16_16x16.png", "task00040_composite2d_320x240.png",
                           "task00040_rdram_cimg_100000.png", "task00041_composite2d_320x240.png"})
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

TEST_F(TracerTest, TheCompositeFollowsTheColourImageWidth)
{
  g_host_options.dump_dir = folder;
  g_host_options.dump_every = 1;
  struct Case
  {
    std::uint32_t w0;
    const char* file;
  };
  // The width is the low 12 bits of the first word plus one: 0x13F gives the 320 seen earlier and
  // 0x27F gives 640, dumped as 640x480. For 0x44B, a width of 1100, no composite is written.
  const Case cases[] = {{0xFF10027F, "task00001_composite2d_640x480.png"}, {0xFF10044B, nullptr}};
  for (const Case& c : cases)
  {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ListWriter(rdram, 0x4000).cmd(c.w0, 0x00100000).cmd(0xDF000000, 0);
    trace(1, 0x4000);
    int composites = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      composites += entry.path().filename().string().find("composite") != std::string::npos ? 1 : 0;
    EXPECT_EQ(composites, c.file ? 1 : 0);
    if (c.file)
    {
      EXPECT_TRUE(std::filesystem::exists(folder / c.file));
    }
  }
}

TEST_F(TracerTest, TexelFormats)
{
  struct Case
  {
    const char* what;
    std::uint32_t format;
    std::uint32_t size;
    std::uint32_t index;
    std::uint32_t expected; // R in the lowest byte
  };
  // Words at 0x100: 0x11223344 0xF801A5FF; palette at 0x200: 0xF801 0x07C1 (RGBA5551) or IA.
  rdram.word(0x100, 0x11223344);
  rdram.word(0x104, 0xF801A5FF);
  rdram.word(0x200, 0xF80107C1);
  const Case cases[] = {
      {"RGBA32", 0, 3, 0, 0x44332211},
      {"RGBA16 red opaque", 0, 2, 2, 0xFF0000FF},
      {"IA16", 3, 2, 3, 0xFFA5A5A5},
      {"IA8", 3, 1, 4, 0x88FFFFFF},
      {"I8", 4, 1, 1, 0x22222222},
      {"CI8 entry 1", 2, 1, 5, 0xFF00FF00},
      {"IA4 0x1: intensity 0, opaque", 3, 0, 1, 0xFF000000},
      {"I4", 4, 0, 2, 0x22222222},
      {"CI4 entry 1", 2, 0, 1, 0xFF00FF00},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dltrace::fetch_texel(rdram.bytes.data(), 0x100, c.format, c.size, c.index, 0x200, false, 0), c.expected)
        << c.what;
  // 0x0843 holds 1 in each 5-bit channel with the alpha bit set. Each 1 is shifted up by 3 to
  // 0x08, and alpha becomes 0xFF.
  EXPECT_EQ(dltrace::rgba5551_to_rgba8(0x0843), 0xFF080808u);
  // A format code with no name comes back as "?" followed by the code.
  EXPECT_STREQ(dltrace::format_name(5), "?5");
}

} // namespace
} // namespace vesk::test
