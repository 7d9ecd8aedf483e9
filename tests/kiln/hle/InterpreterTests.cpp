#include "kiln/hle/ExtendedGBI.h"
#include "tests/kiln/hle/HleFixture.h"

#include <gmock/gmock.h>

namespace KilnTest
{
namespace
{
using Kiln::DisplayListStop;

std::vector<uint32_t> s_traced;

// The hook collects the address of every command the interpreter runs, in order.
void trace(void*, Kiln::State*, uint32_t address, uint32_t, uint32_t)
{
  s_traced.push_back(address);
}

int s_extendedCalls = 0;

void extendedCommand(Kiln::State*, Kiln::DisplayList**)
{
  s_extendedCalls++;
}

class InterpreterTest : public HleFixture
{
protected:
  void SetUp() override
  {
    HleFixture::SetUp();
    s_traced.clear();
    // Clearing the trace on each SetUp keeps one test's addresses out of the next.
    interpreter->traceHook = &trace;
  }
};

TEST_F(InterpreterTest, EndCommandAloneRunsOnceAndNullListRunsOnlyThePrologue)
{
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::EndDisplayList, 0);
  run(builder);
  EXPECT_THAT(s_traced, testing::ElementsAre(ListAddress));
  EXPECT_EQ(state->displayList.displayListCounter(), 1u);

  // A null list pointer still records the address and counts a list, but runs no command.
  interpreter->processDisplayList(0x2340, nullptr);
  EXPECT_EQ(state->displayList.displayListAddress(), 0x2340u);
  EXPECT_EQ(state->displayList.displayListCounter(), 2u);
  EXPECT_EQ(s_traced.size(), 1u);
  EXPECT_EQ(interpreter->lastStop(), DisplayListStop::None);
}

TEST_F(InterpreterTest, NestedCallsReturnToTheCallerAndBranchesDoNot)
{
  // main: call A; branch B.   A: call C; end.   C: end.   B: end.
  const uint32_t a = 0x20000, b = 0x21000, c = 0x22000;
  DisplayListBuilder main(rdram, ListAddress);
  main.cmd(Cmd::DisplayListCall, a).cmd(Cmd::DisplayListBranch, b).cmd(Cmd::EndDisplayList, 0);
  DisplayListBuilder(rdram, a).cmd(Cmd::DisplayListCall, c).cmd(Cmd::EndDisplayList, 0);
  DisplayListBuilder(rdram, c).cmd(Cmd::EndDisplayList, 0);
  DisplayListBuilder(rdram, b).cmd(Cmd::EndDisplayList, 0);
  run(main);
  // Each call resumes its caller at the next command (a + 8, ListAddress + 8). The branch to b
  // never returns, so main's own end command is never traced.
  EXPECT_THAT(s_traced, testing::ElementsAre(ListAddress, a, c, a + 8, ListAddress + 8, b));
  EXPECT_EQ(state->displayList.returnDepth(), 0u);
  EXPECT_EQ(interpreter->lastStop(), DisplayListStop::None);
}

TEST_F(InterpreterTest, ExtendedOpcodeWinsOverTheTableOnlyWhileEnabled)
{
  // ExtendedGBI::table is global, so this entry is cleared again at the end of the test.
  Kiln::ExtendedGBI::table[5] = &extendedCommand;
  s_extendedCalls = 0;
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::SetFillColor | 5, 0x12345678).cmd(Cmd::EndDisplayList, 0);
  // While the extended opcode matches the command's opcode, the 5 in the command selects table
  // entry 5, and the fill colour is left at zero.
  state->setExtendedOpcode(0xF7);
  run(builder);
  EXPECT_EQ(s_extendedCalls, 1);
  EXPECT_EQ(rdp().fillColorStack[0], 0u);

  // With the extended GBI disabled, the same command goes to the family's table and sets the fill
  // colour.
  state->disableExtendedGBI();
  run(builder);
  EXPECT_EQ(s_extendedCalls, 1);
  EXPECT_EQ(rdp().fillColorStack[0], 0x12345678u);
  Kiln::ExtendedGBI::table[5] = nullptr;
}

// Lists the game got wrong end with a diagnostic instead of a crash or a hang.
struct RunawayCase
{
  const char* name;
  void (*build)(std::vector<uint8_t>& rdram);
  DisplayListStop expected;
};

// Each case writes a list that cannot end normally, together with the stop reason the interpreter
// must report for it.
const RunawayCase s_runaways[] = {
    {"no end command runs off RDRAM", [](std::vector<uint8_t>&) {}, DisplayListStop::LeftRDRAM},
    {"self-calling list",
     [](std::vector<uint8_t>& r) { DisplayListBuilder(r, ListAddress).cmd(Cmd::DisplayListCall, ListAddress); },
     DisplayListStop::ReturnStackFull},
    {"branch loop",
     [](std::vector<uint8_t>& r)
     { DisplayListBuilder(r, ListAddress).cmd(Cmd::SetFillColor, 1).cmd(Cmd::DisplayListBranch, ListAddress); },
     DisplayListStop::CommandLimit},
    {"call outside RDRAM",
     [](std::vector<uint8_t>& r) { DisplayListBuilder(r, ListAddress).cmd(Cmd::DisplayListCall, 0xFFFFF8); },
     DisplayListStop::LeftRDRAM},
    {"texture rectangle cut by the end of RDRAM",
     [](std::vector<uint8_t>& r) { DisplayListBuilder(r, RDRAMSize - 16).cmd(Cmd::TexRect, 0); },
     DisplayListStop::LeftRDRAM},
};

TEST_F(InterpreterTest, RunawayListsEndWithADiagnostic)
{
  // Runs that end at the command limit would otherwise record every command address.
  interpreter->traceHook = nullptr;
  for (const RunawayCase& runaway : s_runaways)
  {
    SCOPED_TRACE(runaway.name);
    // Zeroing from ListAddress to the end erases the previous case's list. The first case relies
    // on this to run over zeros until it leaves RDRAM.
    std::fill(rdram.begin() + ListAddress, rdram.end(), 0);
    runaway.build(rdram);
    // The texture-rectangle case writes its list 16 bytes before the end of RDRAM, so it must
    // start there.
    const uint32_t start = std::string(runaway.name).find("texture") == 0 ? RDRAMSize - 16 : ListAddress;
    testing::internal::CaptureStderr();
    interpreter->processDisplayList(start, reinterpret_cast<Kiln::DisplayList*>(&rdram[start]));
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(interpreter->lastStop(), runaway.expected);
    EXPECT_THAT(diagnostics, testing::HasSubstr("Display list at 0x"));
    // Even after a full return stack, the stack is emptied when the list stops.
    EXPECT_EQ(state->displayList.returnDepth(), 0u);
  }
}

TEST_F(InterpreterTest, UnknownMicrocodeRefusesTheTaskWithoutDrawing)
{
  testing::internal::CaptureStderr();
  interpreter->loadUCodeGBI(0x40000, 0x50000, true);
  const std::string detection = testing::internal::GetCapturedStderr();
  EXPECT_THAT(detection, testing::HasSubstr("Unable to find a matching GBI"));
  ASSERT_EQ(interpreter->currentGBI, nullptr);

  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::SetColorImage | (2 << 19) | 319, 0x100000).cmd(Cmd::FillRect | Cmd::xy(100, 100), 0);
  testing::internal::CaptureStderr();
  run(builder);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(interpreter->lastStop(), DisplayListStop::NoMicrocode);
  EXPECT_TRUE(s_traced.empty());
  // The commands never run: nothing is traced and no vertex position is recorded.
  EXPECT_EQ(workload.drawData.rawPos.size(), 0u);
}

int s_taskStarts = 0;
int s_switches = 0;

TEST_F(InterpreterTest, SameMicrocodeAddressesDetectOnlyOnce)
{
  // The bytes no longer match, but the pair is unchanged: no new detection, only the reset hooks run.
  interpreter->currentGBI->taskStartReset = [](Kiln::State*, Kiln::DisplayList**) { s_taskStarts++; };
  interpreter->currentGBI->microcodeSwitchReset = [](Kiln::State*, Kiln::DisplayList**) { s_switches++; };
  s_taskStarts = 0;
  s_switches = 0;
  // The text bytes are overwritten, so a fresh detection at this address would fail.
  fillPattern(rdram, TextAddress, 0x1000, 0x9999);
  interpreter->loadUCodeGBI(TextAddress, DataAddress, true);
  EXPECT_NE(interpreter->currentGBI, nullptr);
  // With the address bit 0x80000000 set and the flag false, the pair still counts as the same.
  // Together the two loads run each reset hook once.
  interpreter->loadUCodeGBI(TextAddress | 0x80000000, DataAddress | 0x80000000, false);
  EXPECT_EQ(s_taskStarts, 1);
  EXPECT_EQ(s_switches, 1);
  testing::internal::CaptureStderr();
  // A different pair is detected afresh, and with the overwritten bytes no table matches.
  interpreter->loadUCodeGBI(TextAddress + 8, DataAddress, true);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(interpreter->currentGBI, nullptr);
}

TEST_F(InterpreterTest, MicrocodeSwitchFlushesThePendingDrawCall)
{
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(Cmd::image(Cmd::SetColorImage, 0, 2, 320), 0x100000)
      .cmd(Cmd::FillRect | Cmd::xy(40, 40), Cmd::xy(0, 0))
      .cmd(Cmd::EndDisplayList, 0);
  run(builder);
  EXPECT_EQ(workload.gameCallCount, 0u);
  // This fakes triangles pending in the current draw call, so the next microcode load has
  // something to flush.
  state->recorder.drawCall.triangleCount = 2;
  interpreter->loadUCodeGBI(TextAddress, DataAddress, false);
  EXPECT_EQ(workload.gameCallCount, 1u);
}

// Raw RDP ranges: a command split over calls runs once, when its last word arrives.
TEST_F(InterpreterTest, SplitRawTriangleRunsOnceInTheCallThatCompletesIt)
{
  DisplayListBuilder builder(rdram, ListAddress);
  builder.cmd(0x3F000000 | (2 << 19) | 319, 0x100000); // colour image, raw numbering
  builder.cmd(0x0F000000, 0);                          // triangle with shade, texture and depth: 22 records
  for (int i = 0; i < 21; i++)
  {
    builder.cmd(0, 0);
  }
  Kiln::DisplayList* begin = builder.list();
  // The range holds the colour image and 5 of the triangle's 22 records, so 17 records (17 * 8
  // bytes) are still missing.
  interpreter->processRDPCommands(ListAddress, begin, begin + 6);
  EXPECT_EQ(rdp().pendingCommand.missing, 17u * 8);
  // An empty range changes nothing: the 5 held records stay.
  interpreter->processRDPCommands(ListAddress, begin + 6, begin + 6);
  EXPECT_EQ(rdp().pendingCommand.held, 5u * 8);
  // Ten more records make 15 of 22, still too few to run the triangle.
  interpreter->processRDPCommands(ListAddress, begin + 6, begin + 16);
  EXPECT_EQ(state->recorder.drawCall.triangleCount, 0u);
  // The last 7 records complete the 22, so the triangle runs exactly once, here.
  interpreter->processRDPCommands(ListAddress, begin + 16, begin + 23);
  EXPECT_EQ(state->recorder.drawCall.triangleCount, 1u);
  EXPECT_EQ(rdp().pendingCommand.missing, 0u);
  EXPECT_EQ(workload.drawData.rawPos.size(), 12u);
}

TEST_F(InterpreterTest, ExtendedOpcodeInRawListsUsesTheSixBitId)
{
  Kiln::ExtendedGBI::table[1] = &extendedCommand;
  s_extendedCalls = 0;
  DisplayListBuilder raw(rdram, ListAddress);
  // Raw ids are six bits and 0xF7 & 0x3F is 0x37, so both commands match extended opcode 0x37.
  raw.cmd(0x37000001, 0x12345678).cmd(0xF7000001, 0x12345678);
  state->setExtendedOpcode(0x37);
  runRDP(raw);
  EXPECT_EQ(s_extendedCalls, 2);
  // An opcode of 0x40 or more never matches a raw id.
  state->setExtendedOpcode(0xF7);
  runRDP(raw);
  EXPECT_EQ(s_extendedCalls, 2);
  EXPECT_EQ(rdp().fillColorStack[0], 0x12345678u);
  Kiln::ExtendedGBI::table[1] = nullptr;
}

TEST_F(InterpreterTest, RawRangePastRDRAMIsCut)
{
  Kiln::DisplayList* begin = reinterpret_cast<Kiln::DisplayList*>(&rdram[RDRAMSize - 8]);
  storeWord(rdram, RDRAMSize - 8, 0x0F000000);
  testing::internal::CaptureStderr();
  // The range asks for 100 records but only one fits in RDRAM. That one record is held as 8 bytes
  // of an unfinished command.
  interpreter->processRDPCommands(RDRAMSize - 8, begin, begin + 100);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(interpreter->lastStop(), DisplayListStop::LeftRDRAM);
  EXPECT_EQ(rdp().pendingCommand.held, 8u);
}
} // namespace
} // namespace KilnTest
