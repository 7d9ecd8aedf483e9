// Ride files: the version 3 header table, whole files the reader takes or refuses, the writer read back,
// and files on disk (refused lines, the read limit, a file that cannot be opened).
#include "host/harness/ride_file.h"
#include "tests/support/test_files.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace vesk::ride
{
namespace
{

// A complete version 3 header. Each case below changes one word of it.
const std::string s_v3 =
    "# vesk ride v3 vesk3 reads=2 start=course version=us-1 code=us step=1/30 timing=frame-time-v2\n";

// Replaces the first occurrence of from. If from is not in the line, find returns npos and replace
// throws std::out_of_range.
std::string v3_with(const std::string& from, const std::string& to)
{
  std::string line = s_v3;
  line.replace(line.find(from), from.size(), to);
  return line;
}

TEST(RideFile, VersionThreeHeaderStatuses)
{
  struct Case
  {
    std::string line;
    V3Status status;
  };
  // The cases pin the header rules: reads must be a plain decimal from 1 to 1000000, ids must be
  // lower-case words, keys must be spelled exactly, and the line has a length limit. "Vesk3" is
  // malformed rather than another game, so the game word must be a valid id first.
  const Case cases[] = {
      {s_v3, V3Status::ok},
      {"# vesk ride v3\n", V3Status::malformed},
      {"# vesk ride\n", V3Status::not_v3},
      {"# vesk ride v2 vesk3 reads=1\n", V3Status::not_v3},
      {v3_with(" timing=frame-time-v2", ""), V3Status::malformed},
      {v3_with("\n", " extra\n"), V3Status::malformed},
      {v3_with("vesk3", "other"), V3Status::other_game},
      {v3_with("vesk3", "Vesk3"), V3Status::malformed},
      {v3_with("version=us-1", "version=US"), V3Status::malformed},
      {v3_with("code=us", "code="), V3Status::malformed},
      {v3_with("version=", "versio="), V3Status::malformed},
      {v3_with("reads=2", "reads=0"), V3Status::bad_reads},
      {v3_with("reads=2", "reads=1000001"), V3Status::bad_reads},
      {v3_with("reads=2", "reads=+2"), V3Status::bad_reads},
      {v3_with("reads=2", "reads=2x"), V3Status::bad_reads},
      {v3_with("reads=2", "reads=99999999999999999999"), V3Status::bad_reads},
      {v3_with("start=course", "start=lap"), V3Status::malformed},
      {v3_with("step=1/30", "step=1/60"), V3Status::unsupported_step},
      {v3_with("timing=frame-time-v2", "timing=frame-time-v1"), V3Status::unsupported_timing},
      {v3_with("\n", std::string(1100, ' ') + "\n"), V3Status::malformed},
  };
  for (const Case& c : cases)
  {
    V3Header header;
    EXPECT_EQ(parse_v3_header(c.line, "vesk3", header), c.status) << c.line;
  }
  V3Header header;
  // Runs of spaces and tabs are all taken as separators.
  ASSERT_EQ(parse_v3_header(v3_with(" ", "\t \t"), "vesk3", header), V3Status::ok);
  EXPECT_EQ(header.version_id, "us-1");
  EXPECT_EQ(header.code_class, "us");
  EXPECT_EQ(header.reads, 2u);
  // start=course gives start_is_run false, and step=1/30 stores the denominator 30.
  EXPECT_FALSE(header.start_is_run);
  EXPECT_EQ(header.step_denominator, 30u);
}

TEST(RideFile, IdsAreShortLowerCaseWords)
{
  EXPECT_TRUE(is_valid_id("us"));
  EXPECT_TRUE(is_valid_id("a_b-9"));
  // 31 characters is the longest id taken, and 32 is refused.
  EXPECT_TRUE(is_valid_id(std::string(31, 'a')));
  EXPECT_FALSE(is_valid_id(""));
  EXPECT_FALSE(is_valid_id(std::string(32, 'a')));
  EXPECT_FALSE(is_valid_id("Us"));
  EXPECT_FALSE(is_valid_id("u.s"));
}

TEST(RideFile, TheReaderTakesOrRefusesWholeFiles)
{
  struct Case
  {
    const char* name;
    std::string text;
    bool accepted;
    std::size_t reads;
    int version;
    bool run;
  };
  // Files with no header read as version 1 with three fields per line. Version 2 and 3 lines add a
  // result of 0 or 1, and the header's reads count must match the lines. Buttons take at most four
  // hex digits, sticks must be finite and within ±1, blank lines are refused, and CR before LF is
  // taken.
  const Case cases[] = {
      {"no header plays as version 1", "8000 0.5 -1.0\n0 0 0\n", true, 2, 1, false},
      {"version 1 comment", "# vesk ride v1 anything\n8000 0 0\n", true, 1, 1, false},
      {"other comments skipped", "# note\n#\n8000 0 0\n", true, 1, 1, false},
      {"unknown version", "# vesk ride v4 vesk3 reads=1\n8000 0 0 1\n", false, 0, 1, false},
      {"bare v3 line", "# vesk ride v3\n8000 0 0 1\n", false, 0, 1, false},
      {"v2 course by default", "# vesk ride v2 vesk3 reads=2\n8000 0.5 -1.0 1\n0 0 0 0\n", true, 2, 2, false},
      {"v2 run start", "# vesk ride v2 vesk3 reads=1 start=run\n8000 0 0 1\n", true, 1, 2, true},
      {"v2 count mismatch", "# vesk ride v2 vesk3 reads=2\n0 0 0 1\n0 0 0 1\n0 0 0 1\n", false, 0, 2, false},
      {"v2 bad start word", "# vesk ride v2 vesk3 reads=1 start=lap\n0 0 0 1\n", false, 0, 2, false},
      {"v2 other game", "# vesk ride v2 vesk2 reads=1\n0 0 0 1\n", false, 0, 2, false},
      {"v2 junk after start", "# vesk ride v2 vesk3 reads=1 start=run x\n0 0 0 1\n", false, 0, 2, false},
      {"v3", s_v3 + "0 0 0 1\n8000 1 -1 0\n", true, 2, 3, false},
      {"second header", "# vesk ride v2 vesk3 reads=1\n# vesk ride v2 vesk3 reads=1\n0 0 0 1\n", false, 0, 2, false},
      {"header after a read", "0 0 0\n# vesk ride v2 vesk3 reads=1\n", false, 0, 1, false},
      {"buttons above 16 bits", "10000 0 0\n", false, 0, 1, false},
      {"buttons with more digits", "100008000 0 0\n", false, 0, 1, false},
      {"stick above 1", "0 1.5 0\n", false, 0, 1, false},
      {"stick nan", "0 nan 0\n", false, 0, 1, false},
      {"stick inf", "0 0 -inf\n", false, 0, 1, false},
      {"result 2", "# vesk ride v2 vesk3 reads=1\n0 0 0 2\n", false, 0, 2, false},
      {"missing field", "# vesk ride v2 vesk3 reads=1\n0 0 0\n", false, 0, 2, false},
      {"trailing junk", "0 0 0 x\n", false, 0, 1, false},
      {"glued junk", "0 0 0x\n", false, 0, 1, false},
      {"blank line", "0 0 0\n\n0 0 0\n", false, 0, 1, false},
      {"empty file", "", false, 0, 1, false},
      {"only comments", "# a\n# b\n", false, 0, 1, false},
      {"last line without newline", "0 0 0\n8000 0 0", true, 2, 1, false},
      {"carriage returns", "# vesk ride v2 vesk3 reads=1 start=run\r\n8000 0 0 1\r\n", true, 1, 2, true},
      {"nul inside a line", std::string("0 0 0\0 junk\n", 12), false, 0, 1, false},
      {"over-long comment continues as a read line", "#" + std::string(300, 'x') + "\n0 0 0\n", false, 0, 1, false},
  };
  for (const Case& c : cases)
  {
    const LoadedRide ride = read_ride_text(c.text);
    EXPECT_EQ(ride.accepted, c.accepted) << c.name;
    if (!c.accepted)
    {
      // Every refused text gives the same "input-file" error, so the cases differ only in whether
      // they are accepted.
      EXPECT_EQ(ride.error, "input-file") << c.name;
      continue;
    }
    EXPECT_EQ(ride.reads.size(), c.reads) << c.name;
    EXPECT_EQ(ride.version, c.version) << c.name;
    EXPECT_EQ(ride.start_is_run, c.run) << c.name;
  }
  const LoadedRide v1 = read_ride_text("8000 0.5 -1.0\n");
  ASSERT_EQ(v1.reads.size(), 1u);
  // Buttons are read as hex, so "8000" is 0x8000.
  EXPECT_EQ(v1.reads[0].buttons, 0x8000);
  EXPECT_EQ(v1.reads[0].stick_x, 0.5f);
  EXPECT_EQ(v1.reads[0].stick_y, -1.0f);
  EXPECT_EQ(v1.reads[0].result, 1) << "version 1 reads were all made";
}

TEST(RideFile, AnUnsupportedTimingWordHasItsOwnError)
{
  const LoadedRide ride = read_ride_text(v3_with("frame-time-v2", "frame-time-v9") + "0 0 0 1\n0 0 0 1\n");
  EXPECT_FALSE(ride.accepted);
  // A timing word other than frame-time-v2 is not lumped in with "input-file".
  EXPECT_EQ(ride.error, "step-unsupported-timing");
}

TEST(RideFile, WrittenReadsComeBackBitForBit)
{
  // These values need every bit to come back: 1/3, the float just below 1, a very small negative
  // value, and -0.0, whose sign only a bit compare catches.
  const std::vector<Read> reads = {{0x8000, 0.5f, -1.0f, 1},
                                   {0x0000, 0.1f, 1.0f / 3.0f, 0},
                                   {0xFFFF, -1.0e-30f, 0.999999940f, 1},
                                   {0x0001, -0.0f, 0.0f, 1}};
  test::TempFolder folder;
  const std::filesystem::path path = folder.path() / "back.ride";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // Passing true writes start=run into the version 2 header, as the next check shows.
  write_ride(file, reads, true);
  std::fclose(file);
  const std::string text = test::read_file(path);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "# vesk ride v2 vesk3 reads=4 start=run\n");
  // Numbers are written in their shortest form, so -1.0 becomes "-1".
  EXPECT_NE(text.find("\n8000 0.5 -1 1\n"), std::string::npos) << text;

  const LoadedRide ride = read_ride_file(path);
  ASSERT_TRUE(ride.accepted);
  EXPECT_TRUE(ride.start_is_run);
  ASSERT_EQ(ride.reads.size(), reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i)
  {
    EXPECT_EQ(ride.reads[i].buttons, reads[i].buttons);
    EXPECT_EQ(std::memcmp(&ride.reads[i].stick_x, &reads[i].stick_x, 4), 0) << i;
    EXPECT_EQ(std::memcmp(&ride.reads[i].stick_y, &reads[i].stick_y, 4), 0) << i;
    EXPECT_EQ(ride.reads[i].result, reads[i].result);
  }
}

TEST(RideFile, FilesOnDisk)
{
  test::TempFolder folder;
  const LoadedRide missing = read_ride_file(folder.path() / "missing.ride");
  EXPECT_FALSE(missing.accepted);
  // opened false tells a missing file from one read and refused, which the over-limit file shows
  // with opened true.
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.error, "input-file");

  // A file of exactly the read limit is taken; one read more is refused.
  const std::filesystem::path full = folder.path() / "full.ride";
  {
    std::ofstream out(full);
    // The header declares exactly s_max_reads, and the loop writes that many lines.
    out << "# vesk ride v2 vesk3 reads=" << s_max_reads << "\n";
    for (std::size_t i = 0; i < s_max_reads; ++i)
      out << "0000 0 0 1\n";
  }
  const LoadedRide at_limit = read_ride_file(full);
  EXPECT_TRUE(at_limit.accepted);
  EXPECT_EQ(at_limit.reads.size(), s_max_reads);
  {
    std::ofstream out(full, std::ios::app);
    // The appended line makes one read more than both the header and the limit allow.
    out << "0000 0 0 1\n";
  }
  const LoadedRide over = read_ride_file(full);
  EXPECT_FALSE(over.accepted);
  EXPECT_TRUE(over.opened);
}

} // namespace
} // namespace vesk::ride
