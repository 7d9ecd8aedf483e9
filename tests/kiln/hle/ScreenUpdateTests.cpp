#include "kiln/frame/PresentQueue.h"
#include "tests/kiln/hle/HleFixture.h"

#include <cstring>

namespace KilnTest
{
namespace
{
constexpr uint32_t FramebufferAddress = 0x100000;

// A 320×240 16-bit NTSC screen at the framebuffer address.
Kiln::VI screenVI()
{
  Kiln::VI vi;
  vi.status = 2;
  vi.width = 320;
  vi.origin = FramebufferAddress + 320 * 2;
  vi.hStart = 0x006C02EC;
  vi.vStart = 0x002501FF;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

// The present ring without its thread: each queued present is taken off at once.
class ScreenUpdateTest : public HleFixture
{
protected:
  void SetUp() override
  {
    HleFixture::SetUp();
    state->services.presentQueue = &queue;
  }

  // Whether the tick queued a present.
  bool tick(const Kiln::VI& vi, bool fromFullSync = false)
  {
    const uint64_t before = state->screen.presentCounter();
    state->screen.updateScreen(vi, fromFullSync);
    if (state->screen.presentCounter() == before)
    {
      return false;
    }
    queue.advanceBarrierCursor();
    return true;
  }

  const Kiln::Present& lastPresent() { return queue.presents[queue.lastWrittenIndex()]; }

  Kiln::PresentQueue queue;
};

TEST_F(ScreenUpdateTest, TicksQueuePresentsOnlyWhenSomethingVisibleChanged)
{
  const Kiln::VI screen = screenVI();
  ASSERT_EQ(screen.fbAddress(), FramebufferAddress);
  ASSERT_EQ(screen.fbResolution().width, 320u);
  ASSERT_EQ(screen.fbResolution().height, 240u);
  Kiln::VI blank = screen;
  blank.status = 0;
  Kiln::VI noStart = screen;
  noStart.hStart = 0x000002EC;
  Kiln::VI eightBit = screen;
  eightBit.status = 1;
  Kiln::VI pastRDRAM = screen;
  pastRDRAM.origin = 0xFFFFFF;
  Kiln::VI pastEnd = screen;
  pastEnd.origin = RDRAMSize - 320 * 2 * 10;

  enum Action
  {
    Tick,
    DrawThenTick,
    FullSync,
  };
  struct Case
  {
    const char* what;
    const Kiln::VI& vi;
    Action action;
    bool presents;
    uint32_t changeCount; // VI ticks since the VI last changed, after the tick
    uint32_t bytes;       // displayed bytes in the present slot
  } cases[] = {
      {"first screen", screen, Tick, true, 0, 320 * 240 * 2},
      {"same VI, same bytes", screen, Tick, false, 1, 320 * 240 * 2},
      {"same again", screen, Tick, false, 2, 320 * 240 * 2},
      {"the game redraws under the same VI", screen, DrawThenTick, true, 0, 320 * 240 * 2},
      {"a full sync presents the unchanged screen", screen, FullSync, true, 0, 320 * 240 * 2},
      {"display off: blank pixel type", blank, Tick, true, 0, 0},
      {"display off, unchanged", blank, DrawThenTick, false, 0, 0},
      {"display off: no horizontal start", noStart, Tick, true, 0, 0},
      {"pixel size below 2", eightBit, Tick, true, 0, 0},
      {"pixel size below 2, unchanged", eightBit, DrawThenTick, false, 1, 0},
      {"pixel size below 2 from a full sync", eightBit, FullSync, true, 1, 0},
      {"origin past RDRAM", pastRDRAM, Tick, true, 0, 0},
      {"origin past RDRAM, unchanged", pastRDRAM, Tick, false, 1, 0},
      {"image runs past the end of RDRAM", pastEnd, DrawThenTick, true, 0, 0},
      {"back to the screen", screen, Tick, true, 0, 320 * 240 * 2},
  };
  uint16_t pixel = 1;
  for (const Case& c : cases)
  {
    if (c.action == DrawThenTick)
    {
      const uint16_t value = pixel++;
      std::memcpy(&rdram[FramebufferAddress + 2 * (120 * 320 + 160)], &value, 2);
      std::memcpy(&rdram[RDRAMSize - 2], &value, 2);
    }
    const uint64_t before = state->screen.presentCounter();
    EXPECT_EQ(tick(c.vi, c.action == FullSync), c.presents) << c.what;
    EXPECT_EQ(state->screen.viChangeCount(), c.changeCount) << c.what;
    EXPECT_EQ(queue.presents[queue.lastWrittenIndex()].presentId, state->screen.presentCounter()) << c.what;
    const Kiln::Present& slot = c.presents ? lastPresent() : queue.currentPresent();
    EXPECT_EQ(slot.ramImage.size(), c.bytes) << c.what;
    if (c.presents)
    {
      EXPECT_EQ(state->screen.presentCounter(), before + 1) << c.what;
      EXPECT_FALSE(slot.vi.differs(c.vi)) << c.what;
      EXPECT_EQ(slot.workloadId, state->submitter.workloadCounter()) << c.what;
      EXPECT_FALSE(slot.paused) << c.what;
    }
    if (c.bytes != 0)
    {
      EXPECT_EQ(std::memcmp(slot.ramImage.data(), &rdram[FramebufferAddress], c.bytes), 0) << c.what;
    }
  }
}

TEST_F(ScreenUpdateTest, TwoIdenticalVIsGiveOnePresent)
{
  const Kiln::VI screen = screenVI();
  EXPECT_TRUE(tick(screen));
  EXPECT_FALSE(tick(screen));
  EXPECT_EQ(state->screen.presentCounter(), 1u);
  EXPECT_EQ(queue.lastWrittenIndex(), 0u);
  EXPECT_EQ(state->screen.viChangeCount(), 1u);

  // A reset forgets the displayed bytes and the count: the same screen is presented again.
  state->reset();
  EXPECT_EQ(state->screen.viChangeCount(), 0u);
  EXPECT_TRUE(tick(screen));
}

// The history keeps only VIs that show an image, each with its displayed width, and the ticks between changes.
TEST_F(ScreenUpdateTest, VIChangesFeedTheHistory)
{
  const Kiln::VI first = screenVI();
  Kiln::VI second = first;
  second.origin += 0x40000;
  Kiln::VI blank = first;
  blank.status = 0;

  tick(first);
  tick(blank);
  EXPECT_FALSE(state->screen.viHistory().current().vi.differs(first));
  EXPECT_EQ(state->screen.viHistory().current().value, 320u);
  tick(blank);
  EXPECT_EQ(state->screen.viChangeCount(), 0u) << "ticks with the display off are not counted";

  // Two ticks per VI change: 30 frames per second.
  for (int frame = 0; frame < 3; frame++)
  {
    tick(frame % 2 == 0 ? second : first);
    tick(frame % 2 == 0 ? second : first);
  }
  tick(first);
  EXPECT_EQ(state->screen.viHistory().gameFrameRate(), 30u);

  // Present-early ticks from the full sync leave the tracking alone.
  tick(first, true);
  EXPECT_EQ(state->screen.viHistory().gameFrameRate(), 30u);
  EXPECT_EQ(state->screen.viChangeCount(), 0u);

  // Without a request of the game's, the full sync takes the rate and the newest VI's resolution.
  state->fullSync();
  EXPECT_EQ(workload.gameFrameRate, 30u);
  EXPECT_EQ(workload.viResolution[0], 320u);
  EXPECT_EQ(workload.viResolution[1], 240u);
}

// A game that redraws its framebuffer under an unchanged VI counts a frame at each redraw.
TEST_F(ScreenUpdateTest, RedrawsUnderAnUnchangedVICountFrames)
{
  const Kiln::VI screen = screenVI();
  tick(screen);
  for (uint16_t frame = 1; frame <= 3; frame++)
  {
    EXPECT_FALSE(tick(screen));
    std::memcpy(&rdram[FramebufferAddress], &frame, 2);
    EXPECT_TRUE(tick(screen));
  }
  EXPECT_EQ(state->screen.viHistory().gameFrameRate(), 30u);
}

TEST_F(ScreenUpdateTest, WithoutAPresentQueueNothingHappens)
{
  state->services.presentQueue = nullptr;
  state->screen.updateScreen(screenVI(), false);
  EXPECT_EQ(state->screen.presentCounter(), 0u);
}
} // namespace
} // namespace KilnTest
