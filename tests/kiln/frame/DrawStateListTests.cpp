/*
 * Tests the one-line text form of draw states and the list file built from it. formatDrawState
 * writes a line that parseDrawState reads back, and parseDrawState refuses any deviation.
 * readDrawStateList reads a file, keeping the first of duplicate states and skipping unreadable
 * lines. DrawStateLog, driven through static calls, notes the states met in frames and appends
 * unseen ones to the list in its data folder on flush(); it reports a failed write once on stderr.
 */
#include "kiln/frame/DrawStateList.h"
#include "kiln/frame/DrawStateLog.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <string>

namespace Kiln::test
{
namespace
{

using vesk::test::read_file;
using vesk::test::TempFolder;
using vesk::test::write_file;

// A specialised state: its five description words print as eight-digit hex, highColor prints as
// rgba16, and the sample count prints last.
DrawState specialisedState()
{
  DrawState state;
  state.kind = DrawStateKind::Specialised;
  state.description = {0x00fc1234u, 0xff5ffe38u, 0x00552078u, 0x00000001u, 0x40020a08u};
  state.highColor = true;
  state.sampleCount = 4;
  return state;
}

TEST(DrawStateList, LinesReadBackAsTheStatesTheyWereWrittenFrom)
{
  DrawState uber;
  uber.uberSlot = 3;
  // A default state prints as an ubershader slot with rgba8 and one sample.
  EXPECT_EQ(formatDrawState(uber), "uber 3 rgba8 1");
  // A pipeline that reads its colour target.
  DrawState reading;
  reading.uberSlot = 11;
  // Slot 11 formats and parses, while the refusal test below rejects slot 12, so 11 is the highest
  // slot accepted.
  EXPECT_EQ(formatDrawState(reading), "uber 11 rgba8 1");
  EXPECT_EQ(formatDrawState(specialisedState()), "shader 00fc1234 ff5ffe38 00552078 00000001 40020a08 rgba16 4");
  DrawState library;
  library.kind = DrawStateKind::Library;
  library.highColor = true;
  library.sampleCount = 2;
  // A library line carries no slot or description, only the format and sample count.
  EXPECT_EQ(formatDrawState(library), "library rgba16 2");
  for (const DrawState& state : {uber, reading, specialisedState(), library})
  {
    EXPECT_EQ(parseDrawState(formatDrawState(state)), state) << formatDrawState(state);
  }
  // A trailing carriage return is dropped before parsing, so lists written with CRLF endings still
  // read.
  EXPECT_EQ(parseDrawState("uber 3 rgba8 1\r"), uber) << "a line of a file written on Windows";
}

TEST(DrawStateList, LinesThatNameNoStateAreRefused)
{
  for (const char* line : {"",
                           "uber",
                           "uber 12 rgba8 1",
                           "uber 4294967307 rgba8 1",
                           "uber -1 rgba8 1",
                           "uber 3 rgba32 1",
                           "uber 3 rgba8 3",
                           "uber 3 rgba8 1 extra",
                           "uber 3  rgba8 1",
                           " uber 3 rgba8 1",
                           "uber 3 rgba8 1 ",
                           "uber 3 rgba8 0x1",
                           "shader 00fc1234 ff5ffe38 00552078 00000001 rgba8 1",
                           "shader 00fc1234 ff5ffe38 00552078 00000001 4002a08 rgba8 1",
                           "shader 00fc1234 ff5ffe38 00552078 00000001 4002a0g8 rgba8 1",
                           "shader 00fc1234 ff5ffe38 00552078 00000001 +4002a08 rgba8 1",
                           "Uber 3 rgba8 1",
                           "library",
                           "library rgba8",
                           "library 0 rgba8 1",
                           "library rgba8 1 1",
                           "library rgba16 5"})
  {
    // Refused lines include a missing or extra field, any leading, trailing or doubled space, an
    // upper-case kind, a hex prefix, a sign, a seven-digit or non-hex word, rgba32, and sample
    // counts 3, 5 or 0x1. Slot 4294967307 = 2^32 + 11 is refused, not wrapped to 11.
    EXPECT_FALSE(parseDrawState(line).has_value()) << '"' << line << '"';
  }
}

TEST(DrawStateList, AFileGivesEachStateOnceAndSkipsWhatIsNotAState)
{
  TempFolder folder;
  write_file(folder / "list.txt", "uber 0 rgba8 1\nnot a state\nuber 0 rgba8 1\n\n" +
                                      formatDrawState(specialisedState()) + "\nuber 3 rgba8 1");
  // The repeated uber 0 line is dropped, "not a state" and the blank line are skipped, and the
  // last line is read without a newline; states come back in order of first appearance.
  const std::vector<DrawState> states = readDrawStateList(folder / "list.txt");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].uberSlot, 0u);
  EXPECT_EQ(states[1], specialisedState());
  EXPECT_EQ(states[2].uberSlot, 3u);
  // A file that does not exist gives an empty list.
  EXPECT_TRUE(readDrawStateList(folder / "missing.txt").empty());
}

TEST(DrawStateLog, StatesMetAreAddedToTheDataFolderListOnce)
{
  TempFolder folder;
  write_file(folder / DrawStateLog::ListFileName, "uber 0 rgba8 1\n");
  DrawStateLog::setDataFolder(folder.path());
  const DrawState shader = specialisedState();
  // Met twice, in later frames too; a target format no raster pipeline draws to is not kept. The fixed pipelines
  // are kept once for each kind of target the raster pipelines draw into.
  for (uint64_t frame : {1u, 900u})
  {
    // Uber 0 is already in the list, so it is not written again. This first rgba8 note still adds
    // the library line for rgba8, which is why that line comes before uber 3 in the expected file.
    DrawStateLog::note(frame, nullptr, 0, easel::RenderFormat::R8G8B8A8_UNORM, 1);
    DrawStateLog::note(frame, nullptr, 3, easel::RenderFormat::R8G8B8A8_UNORM, 1);
    DrawStateLog::note(frame, nullptr, 9, easel::RenderFormat::R8G8B8A8_UNORM, 1);
    DrawStateLog::note(frame, &shader.description, 0, easel::RenderFormat::R16G16B16A16_UNORM, 4);
    // The R32_FLOAT note is the one the expected file leaves out, and repeating every note in
    // frame 900 adds nothing.
    DrawStateLog::note(frame, nullptr, 5, easel::RenderFormat::R32_FLOAT, 1);
  }
  DrawStateLog::flush();
  EXPECT_EQ(read_file(folder / DrawStateLog::ListFileName),
            "uber 0 rgba8 1\nlibrary rgba8 1\nuber 3 rgba8 1\nuber 9 rgba8 1\n" + formatDrawState(shader) +
                "\nlibrary rgba16 4\n");
  // Clears the folder on the static log so no later test writes into this test's temporary folder.
  DrawStateLog::setDataFolder({});
}

// A list that cannot be written is said once a run, with the system's reason, however often the list grows.
TEST(DrawStateLog, AListThatCannotBeWrittenIsSaidOnceWithTheReason)
{
  TempFolder folder;
  const std::filesystem::path missing = folder / "missing";
  DrawStateLog::setDataFolder(missing);
  // The failure report is read from captured stderr.
  testing::internal::CaptureStderr();
  for (uint32_t slot = 0; slot < 5; ++slot)
  {
    DrawStateLog::note(1, nullptr, slot, easel::RenderFormat::R8G8B8A8_UNORM, 2);
    DrawStateLog::flush();
  }
  const std::string said = testing::internal::GetCapturedStderr();
  DrawStateLog::setDataFolder({});
  // One line only, naming the full list path and the system's error text, although each of the
  // five flushes has a new slot to write.
  EXPECT_EQ(said, "[kiln] cannot write the draw-state list " + (missing / DrawStateLog::ListFileName).string() +
                      ": No such file or directory\n");
}

} // namespace
} // namespace Kiln::test
