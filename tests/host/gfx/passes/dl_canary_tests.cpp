// The display-list canary: what it prints for lists and data left alone and rewritten during interpretation.
#include "host/gfx/passes/dl_canary.h"
#include "tests/host/gfx/passes/dl_fixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace vesk::test
{
namespace
{

constexpr std::uint32_t s_list = 0x10000;

class CanaryTest : public testing::Test
{
protected:
  void SetUp() override
  {
    ListWriter(rdram, s_list)
        .cmd(gbi::segment(2), 0x30000)
        .cmd(gbi::vtx(4), 0x02000100) // 64 bytes at 0x30100
        .cmd(gbi::vtx(0), 0x02000200) // no vertices: no block
        .cmd(gbi::s_mtx_modelview_load, 0x30400)
        .cmd(gbi::s_mtx_modelview_load, 0x7FFFD0) // ends past the 8 MiB window: not recorded
        .cmd(0xDC080008, 0x30500)                 // a 16-byte viewport
        .cmd(gbi::s_end, 0);
  }

  std::string run(std::uint64_t task, const std::function<void()>& during = {})
  {
    testing::internal::CaptureStdout();
    gfx::walk_display_list(rdram.bytes.data(), s_list | 0x80000000u,
                           {canary.begin(rdram.bytes.data(), s_list | 0x80000000u)});
    if (during)
      during();
    canary.report(rdram.bytes.data(), task);
    return testing::internal::GetCapturedStdout();
  }

  Rdram rdram;
  canary::Canary canary;
};

TEST_F(CanaryTest, AnIntactListIsReportedForTheFirst16TasksThenEvery600th)
{
  const std::string intact = "[canary] task 5: DL 0x010000 (7 cmds, 0x010000-0x010030) intact  [0/1 tasks]\n";
  EXPECT_EQ(run(5), intact);
  for (int t = 2; t <= 16; ++t)
    EXPECT_NE(run(5), "");
  EXPECT_EQ(run(5), "");
  canary.counters.tasks = 598;
  EXPECT_EQ(run(5), "");
  EXPECT_EQ(run(5), "[canary] task 5: DL 0x010000 (7 cmds, 0x010000-0x010030) intact  [0/600 tasks]\n");
}

TEST_F(CanaryTest, RewrittenCommandsAndData)
{
  // Task 3 lists up to four rewritten commands; the data blocks count per kind.
  const std::string early = run(3,
                                [&]
                                {
                                  rdram.word(s_list + 0x18, 0xDA380001);
                                  rdram.word(0x30104, 1);
                                  rdram.word(0x30504, 2);
                                });
  EXPECT_EQ(early, "[canary]   0x010018: DA380003 00030400 -> DA380001 00030400\n"
                   "[canary] task 3: DATA rewritten while Kiln was parsing: vertices 1/1, matrices 0/1, movemem 1/1 "
                   "(first at 0x030100)  [1 data hits / 1 tasks]\n"
                   "[canary] task 3: DL 0x010000 (7 cmds, 0x010000-0x010030): 1 commands rewritten while Kiln was "
                   "parsing (first at 0x010018)  [1/1 tasks]\n");

  // Task 9 only summarises; the snapshot reads the list as it is now.
  const std::string late = run(9, [&] { rdram.word(s_list + 0x2C, 7); });
  EXPECT_EQ(late, "[canary] task 9: DL 0x010000 (7 cmds, 0x010000-0x010030): 1 commands rewritten while Kiln was "
                  "parsing (first at 0x010028)  [2/2 tasks]\n");
}

} // namespace
} // namespace vesk::test
