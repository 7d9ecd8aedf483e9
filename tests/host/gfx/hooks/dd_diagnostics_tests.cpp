// The draw-distance command's replies and effects, the digest's levels, line format and hash, and the heap
// test view.
#include "host/core/run_stats.h"
#include "host/gfx/hooks/dd_diagnostics.h"
#include "host/gfx/hooks/pools.h"
#include "tests/host/gfx/hooks/world_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk
{
namespace
{

// Each test starts with neither environment switch set, fresh diagnostics and the host's rdram
// pointer taken out, so game requests see no game memory until a test stores the fixture's own;
// TearDown puts the saved pointer back before resetting anything.
class DrawDistanceCommand : public test::WorldFixture
{
protected:
  void SetUp() override
  {
    WorldFixture::SetUp();
    // The switches are cleared before reset_diagnostics because that reset reads them again
    // (LevelFollowsTheSwitch relies on this), so a value left by an earlier test cannot carry
    // over.
    unsetenv("VESK_DD_DIGEST");
    unsetenv("VESK_DD_HEAP_FREE");
    dd::reset_diagnostics();
    // exchange both saves the pointer for TearDown and leaves it null, which is what makes "item",
    // "own", "heap" and "dlprobe" answer "none".
    m_rdram = g_host_state.rdram.exchange(nullptr);
  }
  void TearDown() override
  {
    g_host_state.rdram.store(m_rdram);
    unsetenv("VESK_DD_DIGEST");
    unsetenv("VESK_DD_HEAP_FREE");
    dd::reset_diagnostics();
    WorldFixture::TearDown();
  }
  // The reply of one "dd" line (its last output line, after a mode change's own line), without its "[ctl] "
  // prefix and newline.
  static std::string run(const std::string& line)
  {
    std::istringstream args(line);
    std::string word;
    // The first word is the command name; the rest stays in args for handle_ctl to read.
    args >> word;
    testing::internal::CaptureStdout();
    // handle_ctl returns whether the word was its command, whatever the reply; "ddx" is refused
    // below.
    const bool taken = dd::handle_ctl(word, args);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(taken) << line;
    // rfind takes the last prefix, since a mode change prints its own line before the reply.
    const std::size_t reply = out.rfind("[ctl] ");
    EXPECT_NE(reply, std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n') << out;
    // The substring skips the 6-character prefix and drops the newline: "[ctl] ok\n" has size 9
    // and reply 0, giving substr(6, 2) == "ok". Without a prefix the whole output is returned so
    // the failure shows it.
    return reply == std::string::npos ? out : out.substr(reply + 6, out.size() - reply - 7);
  }
  // A line's reply is the statistics line after it.
  static void expect_stats(const std::string& line)
  {
    const std::string reply = run(line);
    EXPECT_EQ(reply, stats_reply()) << line;
  }
  static std::string stats_reply() { return "ok dd " + dd::stats_line(); }

  std::uint8_t* m_rdram = nullptr;
};

TEST_F(DrawDistanceCommand, ErrorsAnswerTheirLineAndChangeNothing)
{
  // Out-of-range, non-numeric, wrongly cased and missing arguments each answer with their own
  // range; an unknown subcommand answers with the whole usage.
  const std::pair<const char*, const char*> cases[] = {
      {"dd factor 65", "err dd factor 1..64"},
      {"dd factor 0", "err dd factor 1..64"},
      {"dd factor x", "err dd factor 1..64"},
      {"dd mode huge", "err dd mode original|2x|4x|full"},
      {"dd mode Full", "err dd mode original|2x|4x|full"},
      {"dd testcap 0", "err dd testcap 1..100"},
      {"dd testcap 101", "err dd testcap 1..100"},
      {"dd stale 201", "err dd stale 0..200"},
      {"dd feed -1", "err dd feed 0..200"},
      {"dd feed", "err dd feed 0..200"},
      {"dd digest", "err dd digest PATH"},
      {"dd bogus", "err dd [mode M | factor X | testcap PCT | showall 0|1|all|auto | item N | heap [reset] | dlbudget "
                   "CAP REST PASS MARGIN | dlprobe [reset] | stale PCT | feed PCT | own N | digest PATH | reset]"},
  };
  const std::string before = dd::stats_line();
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(run(line), reply) << line;
  // An unchanged statistics line is the proof that no error changed any setting.
  EXPECT_EQ(dd::stats_line(), before);
  std::istringstream none;
  EXPECT_FALSE(dd::handle_ctl("ddx", none));
}

TEST_F(DrawDistanceCommand, SettingsChangeAndAnswerTheStatistics)
{
  expect_stats("dd");
  // rfind at 0 checks only the start of the line: after a reset the mode is full, every factor is
  // 64 and no calls or tasks are counted.
  EXPECT_EQ(stats_reply().rfind("ok dd mode=full buffers=bigger target=64.00 in_use=64.00 in_use_min=64.00 "
                                "ceiling=64.00 supported=1 far_seen=0.0 scaled_calls=0 tasks=0",
                                0),
            0u);

  // "far" is accepted as input and reported as "2x".
  expect_stats("dd mode far");
  EXPECT_EQ(dd::mode(), "2x");
  expect_stats("dd factor 8.5");
  EXPECT_FLOAT_EQ(dd::target(), 8.5f);
  EXPECT_FLOAT_EQ(dd::current_factor(), 8.5f);
  EXPECT_EQ(dd::mode(), "2x") << "the factor keeps the mode text";
  run("dd testcap 50");
  // The percentage is kept as a fraction: 50 becomes 0.5.
  EXPECT_FLOAT_EQ(dd::state().test_cap.load(), 0.5f);
  run("dd dlbudget 1 2 3 4");
  const dd::DlBudget budget = dd::read_dlbudget();
  // The four numbers are stored as cap, rest, pass and margin: their sum 1+2+3+4 and the margin 4
  // show every field was set and the last landed last.
  EXPECT_EQ(budget.cap + budget.rest + budget.pass + budget.margin, 10u);
  EXPECT_EQ(budget.margin, 4u);

  // Only "0", "1" and "all" give a fixed value; "auto", an unknown "2" and an empty word all give
  // -1.
  const std::pair<const char*, int> show[] = {{"0", 0}, {"1", 1}, {"all", 2}, {"auto", -1}, {"2", -1}, {"", -1}};
  for (const auto& [word, value] : show)
  {
    run(std::string("dd showall ") + word);
    EXPECT_EQ(dd::state().show_all.load(), value) << word;
  }
}

TEST_F(DrawDistanceCommand, StaleAndFeedRunGovernorSteps)
{
  run("dd mode 4x");
  dd::set_far_scale(4.0f);
  // After "dd mode 4x" one stale step counts one stale drop and uses one of the mode change's
  // three settle samples.
  run("dd stale 50");
  EXPECT_EQ(dd::state().stale_dropped.load(), 1u);
  EXPECT_EQ(dd::state().settle_dropped.load(), 1u);
  // Two more settle steps, then a feed of 96 % halves the factor (no sample: no governor line).
  g_host_options.verbose = true;
  // These two feeds use up the settle samples; the third below halves the factor from 4 to 2 and
  // counts one panic.
  run("dd feed 96");
  run("dd feed 96");
  testing::internal::CaptureStdout();
  std::istringstream args("feed 96");
  dd::handle_ctl("dd", args);
  // Verbose is on, yet no governor line is printed because a feed carries no sample.
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("governor"), std::string::npos);
  EXPECT_FLOAT_EQ(dd::current_factor(), 2.0f);
  EXPECT_EQ(dd::state().panics.load(), 1u);

  run("dd reset");
  EXPECT_EQ(dd::state().panics.load(), 0u);
  EXPECT_EQ(dd::state().stale_dropped.load(), 0u);
  EXPECT_FLOAT_EQ(dd::state().in_use_min.load(), 64.0f);
  // Reset clears the counters and sets in_use_min back to 64 but leaves the factor at 2.
  EXPECT_FLOAT_EQ(dd::current_factor(), 2.0f) << "reset clears statistics, not the factor";

  // With the draw distance not extended a feed changes nothing.
  run("dd mode original");
  const std::string before = dd::stats_line();
  // In original mode even a 150 % feed leaves the statistics line unchanged.
  run("dd feed 150");
  EXPECT_EQ(dd::stats_line(), before);
}

TEST_F(DrawDistanceCommand, GameRequestsAnswerNoneBeforeTheGameStarts)
{
  EXPECT_EQ(run("dd item 3"), "ok dd item 3 none");
  EXPECT_EQ(run("dd own 0"), "ok dd own 0 none");
  EXPECT_EQ(run("dd heap"), "ok dd heap none");
  EXPECT_EQ(run("dd dlprobe reset"), "ok dd dlprobe none");

  // From here requests read the fixture's game memory.
  g_host_state.rdram.store(m_mem.rdram());
  make_items(4);
  // With 4 items valid indices are 0 to 3, so index 4 answers "none".
  EXPECT_EQ(run("dd item 4"), "ok dd item 4 none") << "an index equal to the count";
  EXPECT_EQ(run("dd heap reset"), "ok dd heap none") << "no matrix-pool request yet";
  m_mem.put16(instance(2), 0x0041);
  const std::string gen = " gen " + std::to_string(dd::generation());
  // "item" reports event, drawn and named as 0, while "own" below reports event 1 and named 1 for
  // the same flags.
  EXPECT_EQ(run("dd item 2"), "ok dd item 2 flags 0x0041 zone 0x00 event 0 drawn 0 named 0" + gen);
  EXPECT_EQ(run("dd own 2"), "ok dd own 2 flags 0x0041 zone 0x00 event 1 drawn 0 named 1" + gen);
  dd::state().show_all.store(2);
  // With show_all at 2 the same item is reported as event 1, drawn 1 and named 1.
  EXPECT_EQ(run("dd item 2"), "ok dd item 2 flags 0x0041 zone 0x00 event 1 drawn 1 named 1" + gen);
  EXPECT_EQ(run("dd dlprobe").rfind("ok dd dlprobe probe 0 canary 0 frames 0 canary_bad 0 direct 0 entry=-", 0), 0u);
}

// Adds a temporary folder and a reader that returns a file's whole text.
class Digest : public DrawDistanceCommand
{
protected:
  std::string read(const std::filesystem::path& path)
  {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  test::TempFolder m_dir;
};

TEST_F(Digest, LevelFollowsTheSwitch)
{
  // Unset, empty and "0" turn the digest off, "1" and "yes" give level 1, and "items" gives level
  // 2.
  const std::pair<const char*, int> cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"1", 1}, {"yes", 1}, {"items", 2}};
  for (const auto& [value, level] : cases)
  {
    if (value)
      setenv("VESK_DD_DIGEST", value, 1);
    else
      unsetenv("VESK_DD_DIGEST");
    // The level is read at reset, so each value needs its own reset before digest_level.
    dd::reset_diagnostics();
    EXPECT_EQ(dd::digest_level(), level) << (value ? value : "unset");
  }
}

// With the digest off there is nothing to write: err, and the path as it was.
TEST_F(Digest, OffAnswersErrAndWritesNothing)
{
  const std::filesystem::path file = m_dir.path() / "off.txt";
  const std::filesystem::path kept = m_dir.path() / "kept.txt";
  test::write_file(kept, "user data");
  // Both a new path and an existing file get the same refusal: no file is created and the existing
  // one keeps its text.
  for (const std::filesystem::path& path : {file, kept})
    EXPECT_EQ(run("dd digest " + path.string()),
              "err dd digest off (the run records no digest: start it with VESK_DD_DIGEST=1)");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(read(kept), "user data");
}

TEST_F(Digest, EmptyDigestHashesToTheStartValue)
{
  setenv("VESK_DD_DIGEST", "1", 1);
  const std::filesystem::path file = m_dir.path() / "empty digest.txt";
  // An empty digest writes an empty file and reports zero records with the hash's start value.
  EXPECT_EQ(run("dd digest " + file.string()), "ok dd digest records=0 hash=14650fb0739d0383");
  EXPECT_EQ(read(file), "");
  // Called directly, write_digest answers without the "dd digest" prefix and adds the system's
  // error text when the folder does not exist.
  EXPECT_EQ(dd::write_digest((m_dir.path() / "missing" / "d.txt").string()),
            "err cannot write " + (m_dir.path() / "missing" / "d.txt").string() + " (No such file or directory)");
}

TEST_F(Digest, RecordsAreWrittenInOrderAndHashTheSameTwice)
{
  setenv("VESK_DD_DIGEST", "items", 1);
  // Each ride resets first and records the same things, so two rides must return the same reply.
  const auto ride = [&]
  {
    dd::reset_diagnostics();
    // The counter shows up as pos=7 in every record line.
    g_run_counters.ride_reads_played.store(7);
    dd::digest_record('S', 0, dd::DigestHash().add(1).value(), "dl=147456 mtx_cap=2048");
    dd::digest_note("0 3 0 0 0 0 0");
    dd::digest_record('D', 1, 0xABCDEFull, "unhidden=0");
    return dd::write_digest((m_dir.path() / "d.txt").string());
  };
  const std::string first = ride();
  EXPECT_EQ(first, ride());
  const std::uint64_t gen = dd::generation();
  // Each record line holds its index, kind, gen, pos, view, 16 hex digits of its hash and its
  // text; the notes follow the records, the one added after record 0 under "-- 0", and "-- 1" with
  // none under it.
  EXPECT_EQ(read(m_dir.path() / "d.txt"),
            "0 S gen=" + std::to_string(gen) + " pos=7 view=0 " +
                ([] {
                  char hex[17];
                  std::snprintf(hex, sizeof(hex), "%016llx",
                                static_cast<unsigned long long>(dd::DigestHash().add(1).value()));
                  return std::string(hex);
                })() +
                " dl=147456 mtx_cap=2048\n1 D gen=" + std::to_string(gen) +
                " pos=7 view=1 0000000000abcdef unhidden=0\n-- 0\n0 3 0 0 0 0 0\n-- 1\n");
  // The file hash covers the records, not the notes: another note leaves it.
  dd::digest_note("extra");
  // The extra note goes into the file, but the reply, hash included, stays the same.
  EXPECT_EQ(dd::write_digest((m_dir.path() / "d.txt").string()), first);
  // The counter is put back so later tests do not see pos 7.
  g_run_counters.ride_reads_played.store(0);
}

// A digest that cannot be written whole answers err with the reason and leaves the file as it was.
TEST_F(Digest, AWriteThatFailsAnswersErrAndKeepsTheFile)
{
  setenv("VESK_DD_DIGEST", "1", 1);
  dd::reset_diagnostics();
  // 2000 records of more than 100 characters each are well over the 64 KiB limit set below.
  for (int i = 0; i < 2000; ++i)
    dd::digest_record('S', 0, std::uint64_t(i), std::string(100, 'x'));
  const std::filesystem::path file = m_dir.path() / "d.txt";
  test::write_file(file, "user data");
  {
    // The limit holds only inside this block, so the write fails with "File too large" while the
    // old file keeps its text.
    const test::FileSizeLimit limit(64 * 1024);
    EXPECT_EQ(run("dd digest " + file.string()), "err dd digest cannot write " + file.string() + " (File too large)");
  }
  EXPECT_EQ(read(file), "user data");
  // With the limit gone the same command writes all 2000 records.
  EXPECT_EQ(run("dd digest " + file.string()).rfind("ok dd digest records=2000 hash=", 0), 0u);
}

TEST_F(Digest, HashIsFnv1aOverLittleEndianWords)
{
  // FNV-1a of eight zero bytes from the start value, computed byte by byte.
  std::uint64_t expected = dd::DigestHash::start;
  // One added value is eight bytes, each XORed into the hash and multiplied by the 64-bit FNV
  // prime.
  for (int i = 0; i < 8; ++i)
    expected = (expected ^ 0) * 0x100000001B3ull;
  EXPECT_EQ(dd::DigestHash().add(0).value(), expected);
  // A text is one widened value per byte; a float is its bits.
  EXPECT_EQ(dd::DigestHash().add_text("ab").value(), dd::DigestHash().add('a').add('b').value());
  EXPECT_EQ(dd::DigestHash().add_float(1.0f).value(), dd::DigestHash().add(0x3F800000u).value());
  // 1 and 0x100 differ only in which byte holds the bit, so the hash depends on byte order.
  EXPECT_NE(dd::DigestHash().add(1).value(), dd::DigestHash().add(0x100).value());
}

TEST_F(DrawDistanceCommand, HeapViewStandsInForTheFreeList)
{
  // With VESK_DD_HEAP_FREE unset the view is off, and even 1 GiB fits.
  EXPECT_TRUE(dd::reserve_in_heap_view(1u << 30, "anything")) << "off: every reservation fits";
  // "0x1000", "4096" and "010" are read as 4096, 4096 and 8, and the empty entry is skipped.
  setenv("VESK_DD_HEAP_FREE", "0x1000,,4096,010", 1);
  dd::reset_diagnostics();
  dd::reload_heap_view();
  EXPECT_EQ(dd::read_free_list(m_mem.rdram(), 0x80100000), (std::vector<std::uint32_t>{4096, 4096, 8}));
  // While the view is on, the heap limit is all ones.
  EXPECT_EQ(dd::heap_limit(m_mem.rdram(), 0x80100000), 0xFFFFFFFFu);

  // 3000 bytes come out of the first block, leaving 1096.
  EXPECT_TRUE(dd::reserve_in_heap_view(3000, "a display list"));
  testing::internal::CaptureStdout();
  // 5000 bytes fit none of 1096, 4096 and 8, so the reservation fails, prints the warning and
  // counts one miss, and the list is left as it was.
  EXPECT_FALSE(dd::reserve_in_heap_view(5000, "the matrix pools"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[vesk] draw distance: WARNING heap test view: the matrix pools (5000 bytes) does not fit the view's free "
            "list: the game would hang here\n");
  EXPECT_EQ(dd::heap_view_misses(), 1u);
  EXPECT_EQ(dd::read_free_list(m_mem.rdram(), 0x80100000), (std::vector<std::uint32_t>{1096, 4096, 8}));
  dd::reload_heap_view();
  // Reloading restores the first block to 4096.
  EXPECT_EQ(dd::read_free_list(m_mem.rdram(), 0x80100000).front(), 4096u) << "each course set-up starts again";
}

} // namespace
} // namespace vesk
