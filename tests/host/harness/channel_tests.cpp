// The command channel on a small RDRAM: the protocol's replies, the presses, watch, wait, shot and
// display-list requests that the game's hooks complete, and the main-thread queue.
#include "common/output_files.h"
#include "host/cheats.h"
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/core/version.h"
#include "host/firstrun/game_interface.h"
#include "host/firstrun/recipes.h"
#include "host/gfx/bridge.h"
#include "host/harness/channel_private.h"
#include "host/harness/command_channel.h"
#include "host/input/audio_output.h"
#include "host/input/audio_task.h"
#include "host/input/input.h"
#include "host/startup.h"
#include "tests/support/fifo_release.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"
#include "xrt/overlays.h"
#include "xrt/rdram.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <malloc.h>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

using vesk::test::TempFolder;
namespace ctl = vesk::ctl;

// Drives the command channel through ctl::dispatch and ctl::read_commands and checks the exact
// "[ctl]" lines it prints to stdout. The ChannelTest fixture clears channel state, versions and
// run counters around each test, and publishes a zeroed 8 MiB (0x800000-byte) RDRAM only when a
// test calls map_rdram, so guest words run from 0x80000000 to 0x807FFFFC. Requests that finish
// later are armed by a line and then completed by calling the hooks by hand: on_input_poll,
// on_frame, take_shot_request, report_dl_stats and take_ramsave. The tests advance input_reads and
// game_frames themselves between those calls. Main-thread words stay queued until run_deferred,
// and large writes are answered only after finish_background_writes.
constexpr std::uint32_t s_rdram_bytes = 0x800000;

class ChannelTest : public ::testing::Test
{
protected:
  // Every test starts with no armed request, no version, both counters at zero and no RDRAM, so
  // replies such as "no RDRAM yet" hold until a test maps memory.
  void SetUp() override
  {
    ctl::reset();
    vesk::reset_versions();
    vesk::startup::connect_host_parts();
    vesk::g_run_counters.input_reads.store(0);
    vesk::g_run_counters.game_frames.store(0);
    vesk::g_host_state.rdram.store(nullptr);
  }
  // The RDRAM pointer is cleared before m_rdram is destroyed with the fixture, so no later hook
  // reads the freed vector; the resources root that activate set is cleared too.
  void TearDown() override
  {
    vesk::g_host_state.rdram.store(nullptr);
    vesk::firstrun::set_resources_root({}, false);
    ctl::reset();
  }

  // Replies (the "[ctl] " lines) printed while run does its work.
  template <typename F> std::string replies(F run)
  {
    ::testing::internal::CaptureStdout();
    // Whatever run prints, from this thread or from another while capture is on, comes back as one
    // string; an empty string means no reply was printed.
    run();
    return ::testing::internal::GetCapturedStdout();
  }
  std::string send_without_waiting(const std::string& line)
  {
    // Only the replies printed during dispatch itself are returned; background writes are not
    // waited on, which matters while a test holds the output thread busy on purpose.
    return replies([&] { ctl::dispatch(line); });
  }
  std::string send(const std::string& line)
  {
    return replies(
        [&]
        {
          // The wait for the output thread that follows makes replies to large outputs part of the
          // returned text, so callers compare whole replies.
          ctl::dispatch(line);
          // Large outputs are written, and answered, on the output thread.
          vesk::finish_background_writes();
        });
  }
  // The game thread's input poll, which takes a ramsave's copy; with written, until the output thread wrote it.
  std::string poll_for_ramsave(bool written = true)
  {
    return replies(
        [&]
        {
          std::uint16_t buttons = 0;
          float x = 0.0f;
          float y = 0.0f;
          // The input poll is where a queued ramsave takes its RDRAM copy; the button and stick
          // values are thrown away.
          ctl::on_input_poll(buttons, x, y);
          // With written false, the output thread is not waited on, so only replies printed during
          // the poll itself, such as a busy refusal, are returned.
          if (written)
            vesk::finish_background_writes();
        });
  }

  void map_rdram()
  {
    // Zero-filled, so an untouched word peeks as 0 and a watch or pressif fires only on values a
    // test stores.
    m_rdram.assign(s_rdram_bytes, 0);
    // Publishing the pointer is what lets peek, poke, watch and ramsave stop answering "no RDRAM
    // yet".
    vesk::g_host_state.rdram.store(m_rdram.data());
  }
  // Guest-address word access into m_rdram through xrt's load and store helpers; tests store
  // values before peek, watch and pressif, and read back what poke wrote.
  std::uint32_t word(std::uint32_t address) { return xrt::load_u32(m_rdram.data(), address); }
  void set_word(std::uint32_t address, std::uint32_t value) { xrt::store_u32(m_rdram.data(), address, value); }

  // One port-1 read as the input callback makes it: the hook, then the poll counter.
  std::uint16_t poll(std::string* out = nullptr)
  {
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    // The hook runs while input_reads still holds the number of reads already done. The polls= and
    // poll= numbers in replies are therefore that count, as it was at the poll that completed the
    // request.
    const std::string text = replies([&] { ctl::on_input_poll(buttons, x, y); });
    if (out)
      *out += text;
    // The counter is advanced after the hook, as the input callback does, so the next call sees
    // one more.
    vesk::g_run_counters.input_reads.fetch_add(1);
    return buttons;
  }

  // Activates the one version with an empty code class "us", so game symbols resolve.
  void activate()
  {
    // A minimal resources tree for class "us" is written: an empty overlay list, an empty host
    // toml, and a blob.txt holding one fixed hash line. firstrun is then pointed at this tree.
    const auto recipe = m_folder.path() / "classes" / "us";
    std::filesystem::create_directories(recipe);
    vesk::test::write_file(recipe / "overlays.txt", "");
    vesk::test::write_file(recipe / "vesk3.host.toml", "");
    vesk::test::write_file(recipe / "blob.txt", "xxh3.vesk3 = 0123456789abcdef\n");
    vesk::firstrun::set_resources_root(m_folder.path(), false);
    // m_record is handed over by address, so a test can fill its sections and overlays before
    // calling activate, as the overlay report test does.
    m_record.name = "us";
    vesk::add_code_class(&m_record);
    // The version is looked up by its id "vesk3"; the version reply then reads id=vesk3.n64.us
    // class=us.
    vesk::find_version("vesk3")->activate();
  }

  // Holds the resources tree that activate writes.
  TempFolder m_folder;
  // Storage for guest RDRAM; it stays empty until map_rdram.
  std::vector<std::uint8_t> m_rdram;
  // The code class record registered by activate.
  vesk::CodeClassRecord m_record;
};

// One command line and the whole stdout that send must produce for it.
struct ReplyCase
{
  const char* line;
  const char* reply; // whole output; empty: no reply
};

// Replies that come at once, before the game has booted (no RDRAM, no version).
TEST_F(ChannelTest, RepliesBeforeBoot)
{
  // These cases show several rules. Command words are case-sensitive (PING is unknown), leading
  // blanks are skipped, and ping ignores extra words. Blank lines print nothing. pressat reuses
  // the press usage line. wait, press and a shot whose path holds a space are accepted silently
  // because they answer later.
  const ReplyCase cases[] = {
      {"ping", "[ctl] ok ping\n"},
      {"ping extra words", "[ctl] ok ping\n"},
      {"   ping", "[ctl] ok ping\n"},
      {"PING", "[ctl] err PING unknown command\n"},
      {"bogus 1 2", "[ctl] err bogus unknown command\n"},
      {"", ""},
      {"   \t ", ""},
      {"cpu", "[ctl] err cpu only on macOS\n"},
      {"peek 0x80000000", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"poke 0x80000000 1", "[ctl] err poke bad address or no RDRAM yet\n"},
      {"peek @gSkater", "[ctl] err peek unknown name @gSkater\n"},
      {"poke @gSkater+4 1", "[ctl] err poke unknown name @gSkater+4\n"},
      {"watch @gRunActive 1", "[ctl] err watch unknown name @gRunActive\n"},
      {"pressif @gRunActive 1 A", "[ctl] err pressif unknown name @gRunActive\n"},
      {"sym gSkater", "[ctl] err sym unknown name or no version active: gSkater\n"},
      {"sym", "[ctl] err sym unknown name or no version active: \n"},
      {"version", "[ctl] err version none active\n"},
      {"ramsave /tmp/x", "[ctl] err ramsave usage: ramsave PATH (after boot)\n"},
      {"press", "[ctl] err press usage: press BUTTONS [HOLD [GAP]]\n"},
      {"press A 0", "[ctl] err press usage: press BUTTONS [HOLD [GAP]]\n"},
      {"press A 2 -1", "[ctl] err press usage: press BUTTONS [HOLD [GAP]]\n"},
      {"pressat 10", "[ctl] err press usage: press BUTTONS [HOLD [GAP]]\n"},
      {"shot", "[ctl] err shot usage: shot PATH\n"},
      {"dump 3", "[ctl] err dump usage: dump N DIR\n"},
      {"dl", "[ctl] err dl no renderer yet\n"},
      {"edges 5", "[ctl] err edges no renderer yet\n"},
      {"dump 1 /tmp/somewhere", "[ctl] err dump no renderer yet\n"},
      {"fog Soft 0.5", "[ctl] err fog Soft: not original, soft or off\n"},
      {"fog", "[ctl] ok fog fog=original start=0.70 tasks=0 found=0 edits=0 dirty=0 outstanding=0 walks=0 last: \n"},
      {"overlays", "[ctl] ok overlays table=0\n"},
      {"cull 1.5", "[ctl] ok cull 1.500000\n"},
      {"cull", "[ctl] ok cull 1.000000\n"},
      {"wait 3", ""},
      {"shot /tmp/a b.png", ""},
      {"press A", ""},
  };
  for (const ReplyCase& c : cases)
    EXPECT_EQ(send(c.line), c.reply) << c.line;
}

// A reply echoes the line's words whole: control bytes and bytes that are not UTF-8 are escaped.
TEST_F(ChannelTest, RepliesEscapeControlBytesOfTheLine)
{
  using namespace std::string_literals;
  // Each control byte and each byte above 0x7E is written as \xHH, while the printable "[2J" after
  // ESC stays as typed, so a reply cannot drive the terminal.
  const std::pair<std::string, std::string> cases[] = {
      {"ping\x1B[2J"s, "[ctl] err ping\\x1B[2J unknown command\n"},
      {"\x01\x7F\x80"s, "[ctl] err \\x01\\x7F\\x80 unknown command\n"},
      {"sym g\x01x"s, "[ctl] err sym unknown name or no version active: g\\x01x\n"},
  };
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(send(line), reply) << line;
}

// A path or name would end at a NUL, and the command act on another one than the line says: a line holding one is
// refused whole, and nothing is armed, queued or written.
TEST_F(ChannelTest, ALineHoldingANulIsRefused)
{
  using namespace std::string_literals;
  // RDRAM is mapped so that, without the NUL, ramsave would be accepted and queued rather than
  // refused with its before-boot usage line.
  map_rdram();
  const TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string refused = "[ctl] err line holding a NUL byte ignored: ";
  // Only the reply's prefix is compared because the temporary folder's path varies; rfind from
  // position 0 returning 0 means the reply starts with it.
  EXPECT_EQ(send("shot " + dir + "/a\0b.png"s).rfind(refused + "shot ", 0), 0u);
  EXPECT_EQ(send("ramsave " + dir + "/a\0b"s).rfind(refused + "ramsave ", 0), 0u);
  const std::pair<std::string, std::string> cases[] = {
      {"ramsave a\0b"s, "[ctl] err line holding a NUL byte ignored: ramsave a\\x00b\n"},
      {"bo\0gus 1"s, "[ctl] err line holding a NUL byte ignored: bo\\x00gus 1\n"},
      {"\0"s, "[ctl] err line holding a NUL byte ignored: \\x00\n"},
      {"ping\0"s, "[ctl] err line holding a NUL byte ignored: ping\\x00\n"},
      {"key a\0b"s, "[ctl] err line holding a NUL byte ignored: key a\\x00b\n"},
  };
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(send(line), reply) << line;
  // With a frame counted, every hook that could complete a request then runs, and each must find
  // nothing: no shot, no ramsave copy, no deferred line, and no file in the folder.
  vesk::g_run_counters.game_frames.store(1);
  EXPECT_EQ(ctl::take_shot_request(true), "") << "no shot armed";
  EXPECT_EQ(poll_for_ramsave(), "") << "no ramsave queued";
  EXPECT_EQ(replies([] { ctl::run_deferred(); }), "") << "no line waits for the main thread";
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// Address and number errors once RDRAM is mapped; none of them touches memory.
TEST_F(ChannelTest, AddressAndNumberErrors)
{
  map_rdram();
  // A known word at 0x80000010 lets the last two cases show that other spellings reach it: octal
  // 020000000020 is 2×8^10 + 2×8 = 2147483664, which is also the decimal 0x80000010.
  set_word(0x80000010, 0x12345678);
  // Refused addresses include misaligned ones (…02, …11), ones below 0x80000000, ones at or past
  // 0x80800000 (the end of 8 MiB), and ones wider than 32 bits; 0x180000010 shows high bits are
  // not dropped. watch and pressif answer with their usage line instead, and pressif without
  // buttons falls through to press's usage line.
  const ReplyCase cases[] = {
      {"peek 0x80000002", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"peek 0x7FFFFFFC", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"peek 0x80800000", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"peek 0xFFFFFFFFFFFF", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"peek -4", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"peek nonsense", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"peek", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"poke 0x80800004 5", "[ctl] err poke bad address or no RDRAM yet\n"},
      {"poke 0x80000011 5", "[ctl] err poke bad address or no RDRAM yet\n"},
      {"watch 0x80000001 5", "[ctl] err watch usage: watch ADDR VALUE (aligned RDRAM address or @Name)\n"},
      {"watch 0x80000010", "[ctl] err watch usage: watch ADDR VALUE (aligned RDRAM address or @Name)\n"},
      {"watch 0x90000000 1", "[ctl] err watch usage: watch ADDR VALUE (aligned RDRAM address or @Name)\n"},
      {"pressif 0x80000010", "[ctl] err pressif usage: pressif ADDR GE BUTTONS [HOLD [GAP]]\n"},
      {"pressif 0x1000 1 A", "[ctl] err pressif usage: pressif ADDR GE BUTTONS [HOLD [GAP]]\n"},
      {"pressif 0x80000010 1", "[ctl] err press usage: press BUTTONS [HOLD [GAP]]\n"},
      {"peek 0x80000010", "[ctl] ok peek 0x80000010 12345678\n"},
      {"peek 0x80000010x", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"poke @gSkater+x 1", "[ctl] err poke bad address or no RDRAM yet\n"},
      {"peek 0x80000010 x", "[ctl] err peek x: not a count (1 to 256)\n"},
      {"peek 0x80000010 0", "[ctl] err peek 0: out of range (1 to 256)\n"},
      {"peek 0x80000010 -3", "[ctl] err peek -3: out of range (1 to 256)\n"},
      {"peek 0x80000010 257", "[ctl] err peek 257: out of range (1 to 256)\n"},
      {"peek 0x80000010 99999999999999999999999", "[ctl] err peek 99999999999999999999999: out of range (1 to 256)\n"},
      {"peek 0x80000010 1.5", "[ctl] err peek 1.5: not a count (1 to 256)\n"},
      {"peek -0x7FFFFFF0", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"peek 0x180000010", "[ctl] err peek bad address or no RDRAM yet\n"},
      {"poke 0x80000010 0x100000000", "[ctl] err poke 0x100000000: out of range (at most 0xFFFFFFFF)\n"},
      {"poke 0x80000010 -1", "[ctl] err poke -1: out of range (at most 0xFFFFFFFF)\n"},
      {"poke 0x80000010 99999999999", "[ctl] err poke 99999999999: out of range (at most 0xFFFFFFFF)\n"},
      {"watch 0x80000010 -1", "[ctl] err watch usage: watch ADDR VALUE (aligned RDRAM address or @Name)\n"},
      {"pressif 0x80000010 0x100000000 A", "[ctl] err pressif usage: pressif ADDR GE BUTTONS [HOLD [GAP]]\n"},
      {"poke 0x80000010 x", "[ctl] err poke x: not a number\n"},
      {"poke 0x80000010 0x12z", "[ctl] err poke 0x12z: not a number\n"},
      {"watch 0x80000010 ten", "[ctl] err watch usage: watch ADDR VALUE (aligned RDRAM address or @Name)\n"},
      {"pressif 0x80000010 1x A", "[ctl] err pressif usage: pressif ADDR GE BUTTONS [HOLD [GAP]]\n"},
      {"peek 020000000020", "[ctl] ok peek 020000000020 12345678\n"},
      {"peek 2147483664", "[ctl] ok peek 2147483664 12345678\n"},
  };
  for (const ReplyCase& c : cases)
    EXPECT_EQ(send(c.line), c.reply) << c.line;
  // No case, including the refused pokes, changed the stored word.
  EXPECT_EQ(word(0x80000010), 0x12345678u);
}

// A count is read as before while it fits its bound; past it, past any integer, or a word that is no count, the command
// is refused with the word as typed and the bound, and nothing is armed or made.
TEST_F(ChannelTest, CountsOutOfTheirBoundsAreRefused)
{
  map_rdram();
  // With the renderer marked ready, dl, edges, dump and dltrace reach their count checks instead
  // of "no renderer yet".
  ctl::set_renderer_ready(true);
  const TempFolder folder;
  const std::string dir = folder.path().string();
  // Bounds are 216000 for wait, dl and press hold or gap, 600 for edges, dump and dltrace, and the
  // 64-bit maximum for pressat's start. Each refusal echoes the word as typed, even one longer
  // than any integer.
  const std::pair<std::string, std::string> cases[] = {
      {"wait 99999999999999999999", "[ctl] err wait 99999999999999999999: out of range (at most 216000)\n"},
      {"wait 9223372036854775807", "[ctl] err wait 9223372036854775807: out of range (at most 216000)\n"},
      {"wait -99999999999999999999", "[ctl] err wait -99999999999999999999: out of range (at most 216000)\n"},
      {"dl 2147483647", "[ctl] err dl 2147483647: out of range (at most 216000)\n"},
      {"edges 2147483647 " + dir, "[ctl] err edges 2147483647: out of range (at most 600)\n"},
      {"edges 601", "[ctl] err edges 601: out of range (at most 600)\n"},
      {"dump 99999999999 " + dir, "[ctl] err dump 99999999999: out of range (at most 600)\n"},
      {"dltrace 2147483647", "[ctl] err dltrace 2147483647: out of range (at most 600)\n"},
      {"press A 99999999999", "[ctl] err press 99999999999: out of range (at most 216000)\n"},
      {"press A 3 216001", "[ctl] err press 216001: out of range (at most 216000)\n"},
      {"pressat 99999999999999999999 A",
       "[ctl] err pressat 99999999999999999999: out of range (at most 18446744073709551615)\n"},
      {"dl x", "[ctl] err dl x: not a count (at most 216000)\n"},
      {"wait 3x", "[ctl] err wait 3x: not a count (at most 216000)\n"},
      {"press A x", "[ctl] err press x: not a count (at most 216000)\n"},
      {"press A 3 -", "[ctl] err press -: not a count (at most 216000)\n"},
      {"pressat soon A", "[ctl] err pressat soon: not a count\n"},
      {"edges x " + dir, "[ctl] err edges x: not a count (at most 600)\n"},
      {"dump x " + dir, "[ctl] err dump x: not a count (at most 600)\n"},
      {"dltrace x", "[ctl] err dltrace x: not a count (at most 600)\n"},
  };
  for (const auto& [line, reply] : cases)
    EXPECT_EQ(send(line), reply) << line;
  // After all the refusals, every request slot still holds its idle value; trace_start is -1 here,
  // while an accepted dump sets it to -2.
  EXPECT_FALSE(ctl::dl_stats_armed());
  EXPECT_EQ(ctl::capture_requests().edges.load(), 0);
  EXPECT_EQ(ctl::capture_requests().dump.load(), 0);
  EXPECT_EQ(ctl::capture_requests().trace_start.load(), -1);
  EXPECT_EQ(poll(), 0) << "no press queued";
  // game_frames at 5 together with on_frame(5) would complete an armed wait, so silence shows none
  // was armed.
  vesk::g_run_counters.game_frames.store(5);
  EXPECT_EQ(replies([] { ctl::on_frame(5); }), "") << "no wait armed";

  // The refused word must not be joined with the folder path into a new folder name.
  EXPECT_FALSE(std::filesystem::exists("x " + dir)) << "the word is not taken for the folder";

  // At the bound, and with no count, the command runs as it did.
  EXPECT_EQ(send("wait 216000"), "");
  EXPECT_EQ(replies([] { ctl::on_frame(216004); }), "[ctl] ok wait frames=216005\n");
  // edges and dl at or without a count are accepted silently and set their request.
  EXPECT_EQ(send("edges 600"), "");
  EXPECT_EQ(ctl::capture_requests().edges.load(), 600);
  EXPECT_EQ(send("dl"), "");
  EXPECT_TRUE(ctl::dl_stats_armed());
}

TEST_F(ChannelTest, PeekCountsAndPoke)
{
  map_rdram();
  // This is the last word of the 8 MiB. Asking for 4 words there prints only one, so the count is
  // cut at the end of RDRAM rather than refused.
  set_word(0x807FFFFC, 0xCAFEF00D);
  EXPECT_EQ(send("peek 0x807FFFFC 4"), "[ctl] ok peek 0x807FFFFC CAFEF00D\n");
  EXPECT_EQ(send("peek 0x80000000 2"), "[ctl] ok peek 0x80000000 00000000 00000000\n");
  const std::string most = send("peek 0x80000000 256");
  // Each of the 256 words adds a space and eight hex digits, 9 characters, to the header line.
  EXPECT_EQ(most.size(), std::strlen("[ctl] ok peek 0x80000000\n") + 256 * 9);

  // The word is set to 7 first, so the bare poke that follows visibly writes 0.
  set_word(0x80000100, 7);
  EXPECT_EQ(send("poke 0x80000100"), "[ctl] ok poke 0x80000100\n");
  EXPECT_EQ(word(0x80000100), 0u) << "a missing value writes 0";
  EXPECT_EQ(send("poke 0x80000100 0xDEADBEEF"), "[ctl] ok poke 0x80000100\n");
  EXPECT_EQ(word(0x80000100), 0xDEADBEEFu);
  EXPECT_EQ(send("poke 0x80000104 010"), "[ctl] ok poke 0x80000104\n");
  EXPECT_EQ(word(0x80000104), 8u) << "a leading zero is octal";
  EXPECT_EQ(send("poke 0x80000104 4294967295"), "[ctl] ok poke 0x80000104\n");
  EXPECT_EQ(word(0x80000104), 0xFFFFFFFFu);
  EXPECT_EQ(send("poke 0x80000104 0x100000000"), "[ctl] err poke 0x100000000: out of range (at most 0xFFFFFFFF)\n");
  EXPECT_EQ(word(0x80000104), 0xFFFFFFFFu) << "a refused value writes nothing";
}

TEST_F(ChannelTest, SymbolsOfTheActiveVersion)
{
  // activate runs before map_rdram; symbol_value gives the address the sym reply must print, as
  // 0x%08X.
  activate();
  map_rdram();
  const std::uint32_t skater = vesk::symbol_value(vesk::GameSymbol::gSkater);
  char expected[80];
  std::snprintf(expected, sizeof(expected), "[ctl] ok sym gSkater=0x%08X\n", skater);
  EXPECT_EQ(send("sym gSkater"), expected);
  // Symbol names are matched case-sensitively.
  EXPECT_EQ(send("sym gskater"), "[ctl] err sym unknown name or no version active: gskater\n");
  set_word(skater + 0x10, 0x55);
  char peek[80];
  // A @Name+offset expression resolves for peek, and the reply echoes the expression as typed, not
  // the resolved address.
  std::snprintf(peek, sizeof(peek), "[ctl] ok peek @gSkater+0x10 %08X\n", 0x55u);
  EXPECT_EQ(send("peek @gSkater+0x10"), peek);
  EXPECT_EQ(send("watch @gSkater+0x10 1"), "[ctl] err watch unknown name @gSkater+0x10\n");
  // With a version active, the version reply names its id, code class and game id.
  EXPECT_EQ(send("version"), "[ctl] ok version id=vesk3.n64.us class=us game_id=vesk3.n64.us tv=1\n");
}

TEST_F(ChannelTest, OverlayReportCountsTheFunctionsEachOverlayCovers)
{
  // All three sections share these five function entries; only their counts (3, 2 and 4) enter the
  // report.
  xrt::overlays::FunctionEntry functions[5] = {};
  const xrt::overlays::SectionEntry sections[] = {
      {0x100000, 0x80400000, 0x800, functions, 3, nullptr, 0, 0},
      {0x100800, 0x80400800, 0x800, functions, 2, nullptr, 0, 1},
      {0x101000, 0x80401000, 0x800, functions, 4, nullptr, 0, 2},
  };
  // title spans 0x1000 bytes from 0x100000, which holds the first two 0x800-byte sections (3 + 2 =
  // 5 functions) but not the third at 0x101000. empty holds no section, so with_code=1 and
  // funcs=5.
  const vesk::OverlayTableEntry overlays[] = {
      {"title", 0x500000, 0x1000, 0x100000, 0x80400000},
      {"empty", 0x600000, 0x100, 0x200000, 0x80400000},
  };
  m_record.sections = sections;
  m_record.section_count = 3;
  m_record.overlays = overlays;
  m_record.overlay_count = 2;
  activate();
  EXPECT_EQ(send("overlays"), "[ctl] ok overlays table=2 with_code=1 funcs=5 seen=0 names=\n");
}

TEST_F(ChannelTest, PressesRunOneAfterAnother)
{
  // Each press holds for 2 polls with no gap, and B queues behind A. A's reply comes at its last
  // held poll, when input_reads is 1; B's comes at the poll where it is 3.
  EXPECT_EQ(send("press A 2 0"), "");
  EXPECT_EQ(send("press B 2 0"), "");
  std::string out;
  EXPECT_EQ(poll(&out), 0x8000);
  EXPECT_EQ(poll(&out), 0x8000);
  EXPECT_EQ(out, "[ctl] ok press A polls=1\n");
  out.clear();
  EXPECT_EQ(poll(&out), 0x4000);
  EXPECT_EQ(poll(&out), 0x4000);
  EXPECT_EQ(out, "[ctl] ok press B polls=3\n");
  // With the queue drained, a poll adds no buttons.
  EXPECT_EQ(poll(), 0);
}

TEST_F(ChannelTest, HoldGapStickAndStartConditions)
{
  map_rdram();
  // A+SUP holds for 1 poll and then leaves 2 gap polls. The press's reply comes only with the last
  // gap poll, at input_reads 2, so a following command cannot start inside the gap.
  EXPECT_EQ(send("press A+SUP 1 2"), "");
  std::uint16_t buttons = 0;
  float x = 0.25f;
  float y = 0.0f;
  // x is preset to 0.25 so it shows that a press naming only SUP sets y to 1.0 and leaves x as the
  // pad gave it.
  replies([&] { ctl::on_input_poll(buttons, x, y); });
  EXPECT_EQ(buttons, 0x8000);
  EXPECT_EQ(x, 0.25f) << "no stick x named: the pad's value stays";
  EXPECT_EQ(y, 1.0f);
  // The counter is advanced by hand as poll() would, since on_input_poll was called directly.
  vesk::g_run_counters.input_reads.fetch_add(1);
  std::string out;
  EXPECT_EQ(poll(&out), 0) << "gap";
  EXPECT_EQ(poll(&out), 0) << "gap";
  EXPECT_EQ(out, "[ctl] ok press A+SUP polls=2\n");

  // Start numbers count polls from 1. The three calls see input_reads 3, 4 and 5, so Z (0x2000)
  // begins on the call that sees 5, the sixth poll.
  EXPECT_EQ(send("pressat 6 Z 1 0"), "");
  EXPECT_EQ(poll(), 0) << "poll 4";
  EXPECT_EQ(poll(), 0) << "poll 5";
  EXPECT_EQ(poll(), 0x2000) << "poll 6";

  EXPECT_EQ(send("pressat 1 L 1 0"), "");
  EXPECT_EQ(poll(), 0x20) << "a start poll in the past starts at once";

  // pressif starts R once the word at 0x80000040 is at least 3. While the condition fails, CU
  // queued behind it also waits; after R's single poll, CU gives 0x8 on the next one.
  EXPECT_EQ(send("pressif 0x80000040 3 R 1 0"), "");
  EXPECT_EQ(send("press CU 1 0"), "");
  EXPECT_EQ(poll(), 0) << "the condition blocks everything behind it";
  set_word(0x80000040, 2);
  EXPECT_EQ(poll(), 0);
  set_word(0x80000040, 3);
  EXPECT_EQ(poll(), 0x10);
  EXPECT_EQ(poll(), 0x8);
}

TEST_F(ChannelTest, WatchFiresOnceEvenWhenArmedBeforeBoot)
{
  // A watch can be armed before boot; polls without RDRAM only count.
  EXPECT_EQ(send("watch 0x80000020 0x10"), "");
  EXPECT_EQ(poll(), 0) << "no RDRAM yet";
  map_rdram();
  std::string out;
  poll(&out);
  EXPECT_EQ(out, "");
  // The word matches from the poll that sees input_reads 2, and the extra poll after it prints
  // nothing more, so a watch fires once.
  set_word(0x80000020, 0x10);
  poll(&out);
  poll(&out);
  EXPECT_EQ(out, "[ctl] ok watch 0x80000020=0x10 poll=2\n");
  // The value word is echoed as typed: 0x10 before, 16 here.
  EXPECT_EQ(send("watch 0x80000020 1"), "");
  EXPECT_EQ(send("watch 0x80000020 16"), "") << "a new watch replaces the armed one";
  out.clear();
  poll(&out);
  EXPECT_EQ(out, "[ctl] ok watch 0x80000020=16 poll=4\n");
}

TEST_F(ChannelTest, WaitAndShotComplete)
{
  // wait counts from game_frames at arming, here 5. The second wait replaces the first;
  // on_frame(4) is too early, on_frame(5) fires with frames=6, and on_frame(6) is silent because
  // it already fired.
  vesk::g_run_counters.game_frames.store(5);
  EXPECT_EQ(send("wait 3"), "");
  EXPECT_EQ(send("wait 0"), "") << "replaces the first; 0 waits one frame";
  EXPECT_EQ(replies([] { ctl::on_frame(4); }), "");
  EXPECT_EQ(replies([] { ctl::on_frame(5); }), "[ctl] ok wait frames=6\n");
  EXPECT_EQ(replies([] { ctl::on_frame(6); }), "");

  // Calls with false are updates that had no new frame. The path, space included, is handed over
  // only on the 60th such call and then cleared, so a following call with true finds nothing.
  EXPECT_EQ(send("shot /tmp/shot one.png"), "");
  for (int i = 0; i < 59; ++i)
    EXPECT_EQ(ctl::take_shot_request(false), "") << i;
  EXPECT_EQ(ctl::take_shot_request(false), "/tmp/shot one.png") << "the 60th update without a new frame";
  EXPECT_EQ(ctl::take_shot_request(true), "");
  // A call with true, meaning a new frame, takes an armed shot at once.
  EXPECT_EQ(send("shot x.png"), "");
  EXPECT_EQ(ctl::take_shot_request(true), "x.png");
  // The mean is printed with one decimal (12.34 gives 12.3); a non-empty error text turns the
  // reply into an err naming the reason.
  EXPECT_EQ(replies([] { ctl::report_shot("x.png", 9, 320, 240, 12.34, ""); }),
            "[ctl] ok shot frame=9 size=320x240 mean=12.3 path=x.png\n");
  EXPECT_EQ(replies([] { ctl::report_shot("x.png", 9, 0, 0, 0.0, "File too large"); }),
            "[ctl] err shot not written frame=9 path=x.png (File too large)\n");
}

TEST_F(ChannelTest, DisplayListStatistics)
{
  ctl::set_renderer_ready(true);
  EXPECT_FALSE(ctl::dl_stats_armed());
  // dl 0 arms statistics for a single task; the report answers and disarms at once.
  EXPECT_EQ(send("dl 0"), "");
  EXPECT_TRUE(ctl::dl_stats_armed());
  EXPECT_EQ(replies([] { ctl::report_dl_stats(7, 10, 1, 2); }),
            "[ctl] ok dl tasks=1 last_task=7 tris_max=10 tris_avg=10 texrects_max=1 mtx_max=2\n");
  EXPECT_FALSE(ctl::dl_stats_armed());
  EXPECT_EQ(send("dl 3"), "");
  // dl 3 gathers the first three reports, so the fourth, with 100s, is ignored. The maxima are 9,
  // 3 and 5, tris_avg is (4 + 9 + 2) / 3 = 5, and last_task is 10.
  std::string out = replies(
      []
      {
        ctl::report_dl_stats(8, 4, 3, 1);
        ctl::report_dl_stats(9, 9, 0, 5);
        ctl::report_dl_stats(10, 2, 1, 1);
        ctl::report_dl_stats(11, 100, 100, 100);
      });
  EXPECT_EQ(out, "[ctl] ok dl tasks=3 last_task=10 tris_max=9 tris_avg=5 texrects_max=3 mtx_max=5\n");

  const TempFolder folder;
  const std::string dir = (folder.path() / "a" / "b").string();
  // dump makes the nested folder a/b, answers at once, leaves 1 in dump for a count of 0, and sets
  // trace_start to -2.
  EXPECT_EQ(send("dump 0 " + dir), "[ctl] ok dump 0\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(ctl::capture_requests().dump.load(), 1);
  EXPECT_EQ(ctl::capture_requests().trace_start.load(), -2);
  // Nothing has taken the first dump yet, so a second one is refused while dump is still set.
  EXPECT_EQ(send("dump 4 " + dir), "[ctl] err dump busy: the previous dump is still running\n");
  // A folder path that fails makes none of its folders.
  vesk::test::write_file(folder.path() / "file", "x");
  // new/../file passes through the regular file just written, so creation fails with "Not a
  // directory", and new, an earlier part of the path, must not be left behind.
  const std::string past_a_file = (folder.path() / "new" / ".." / "file").string();
  EXPECT_EQ(send("dump 1 " + past_a_file), "[ctl] err dump cannot create " + past_a_file + " (Not a directory)\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "new"));
  // edges refuses a path that exists but is a file and leaves its request at 0.
  EXPECT_EQ(send("edges 1 " + (folder.path() / "file").string()),
            "[ctl] err edges no folder " + (folder.path() / "file").string() + " (not a folder)\n");
  EXPECT_EQ(ctl::capture_requests().edges.load(), 0);
  // Without a folder, a count of 1 is stored as 2 and no count as 30, and edges_folder stays
  // empty.
  EXPECT_EQ(send("edges 1"), "");
  EXPECT_EQ(ctl::capture_requests().edges.load(), 2);
  EXPECT_EQ(send("edges"), "");
  EXPECT_EQ(ctl::capture_requests().edges.load(), 30);
  EXPECT_EQ(ctl::capture_requests().edges_folder, "");
}

TEST_F(ChannelTest, ReaderEndsAtEndOfInputAndStripsOneCarriageReturn)
{
  // One trailing carriage return is stripped from each line, so "PING\r" is echoed as PING. The
  // "\r\n" line is blank and prints nothing, "quit now" sets quit_requested, and the end of input
  // prints its own ok eof.
  std::istringstream in("ping\r\nPING\r\n\r\nquit now\n");
  const std::string out = replies([&] { ctl::read_commands(in); });
  EXPECT_EQ(out, "[ctl] ok ping\n[ctl] err PING unknown command\n[ctl] ok quit\n[ctl] ok eof\n");
  EXPECT_TRUE(ctl::quit_requested());
}

// Bytes made as they are read, so the test itself holds no copy of a long line.
class GeneratedInput : public std::streambuf
{
public:
  // count bytes of fill, then tail.
  GeneratedInput(std::size_t count, char fill, std::string tail) : m_count(count), m_fill(fill), m_tail(std::move(tail))
  {
  }

protected:
  // The get area is refilled 64 KiB at a time, then with the tail once, then end of file. A long
  // line therefore never sits in memory whole, and the heap check measures only what the reader
  // keeps.
  int_type underflow() override
  {
    if (m_count > 0)
    {
      // n is at most 65536, so an 8 MiB line takes 128 refills.
      const std::size_t n = std::min(m_count, m_block.size());
      std::fill_n(m_block.begin(), n, m_fill);
      m_count -= n;
      setg(m_block.data(), m_block.data(), m_block.data() + n);
      return traits_type::to_int_type(m_block[0]);
    }
    if (!m_tail.empty())
    {
      // The tail replaces the block's contents and is cleared, so it is delivered exactly once.
      m_block.assign(m_tail.begin(), m_tail.end());
      m_tail.clear();
      setg(m_block.data(), m_block.data(), m_block.data() + m_block.size());
      return traits_type::to_int_type(m_block[0]);
    }
    return traits_type::eof();
  }

private:
  // Fill bytes still to deliver.
  std::size_t m_count;
  char m_fill;
  // Bytes delivered after the fill, typically a newline and the following commands.
  std::string m_tail;
  // The buffer handed to setg as the get area.
  std::vector<char> m_block = std::vector<char>(65536);
};

// A line without end neither grows the reader without bound nor is echoed: one err with a short prefix, the
// rest of the line up to its newline is dropped, the memory is given back, and the next line runs.
TEST_F(ChannelTest, OverLongLinesAreRefusedAndTheNextLineRuns)
{
  struct Case
  {
    const char* name;
    std::size_t length;
    std::string expected;
  };
  // A refused line is shown by its first 40 bytes followed by "...".
  const std::string refused = "[ctl] err line longer than 65536 bytes ignored: " + std::string(40, 'x') + "...\n";
  // At 65536 bytes the run of x is still a line: it is dispatched as an unknown command word,
  // shortened in the echo. One byte more is refused as too long.
  const Case cases[] = {
      {"at the bound", 65536, "[ctl] err " + std::string(40, 'x') + "... unknown command\n"},
      {"one byte over", 65537, refused},
      {"8 MiB", 8u << 20, refused},
  };
  // Heap bytes in use, the large blocks the allocator maps on their own included.
  const auto heap_in_use = []
  {
    // glibc's mallinfo2: uordblks counts bytes in use in the heap arena and hblkhd bytes in
    // separately mapped blocks, where large buffers go.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  std::size_t used_during = 0;
  std::size_t used_before = 0;
  // probe samples the heap while the reader handles the line after the long one; if the long
  // line's storage were still held, used_during would exceed used_before by about its size.
  ctl::register_command("probe",
                        [&](std::istream&)
                        {
                          used_during = heap_in_use();
                          ctl::reply("ok probe");
                        });
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The newline in the tail ends the long line; probe and ping must then run normally.
    GeneratedInput bytes(c.length, 'x', "\nprobe\nping\n");
    std::istream in(&bytes);
    used_before = heap_in_use();
    const std::string out = replies([&] { ctl::read_commands(in); });
    EXPECT_EQ(out, c.expected + "[ctl] ok probe\n[ctl] ok ping\n[ctl] ok eof\n");
    // The 1 MiB margin is far below the 8 MiB line, so keeping that buffer would fail this check.
    EXPECT_LT(used_during, used_before + (1u << 20)) << "the long line's buffer was kept";
  }
  // Without a newline at all: one err, then the end of input.
  GeneratedInput endless(3u << 20, 'y', "");
  std::istream in(&endless);
  EXPECT_EQ(replies([&] { ctl::read_commands(in); }),
            "[ctl] err line longer than 65536 bytes ignored: " + std::string(40, 'y') + "...\n[ctl] ok eof\n");
}

TEST_F(ChannelTest, MainThreadWordsWaitForTheMainThread)
{
  // The handler's returned text becomes the reply, printed when run_deferred runs it.
  ctl::register_main_thread_command("key", [](std::string_view args) { return "ok key [" + std::string(args) + "]"; });
  // key, loadrom and ui print nothing on the reader thread; they wait for the main thread.
  EXPECT_EQ(send("key ESC now"), "");
  EXPECT_EQ(send("loadrom x"), "");
  EXPECT_EQ(send("ui esc"), "");
  EXPECT_EQ(send("ping"), "[ctl] ok ping\n") << "later reader commands answer first";
  // run_deferred answers the queued lines in the order they were sent, and the second call prints
  // nothing because the queue was drained.
  EXPECT_EQ(replies([] { ctl::run_deferred(); }), "[ctl] ok key [ESC now]\n"
                                                  "[ctl] err loadrom: no launcher in this build\n"
                                                  "[ctl] ok ui esc\n");
  EXPECT_EQ(replies([] { ctl::run_deferred(); }), "");
}

// Start-up registers the input handlers: the device and bindings words answer from the main thread, the
// state report and the audio requests from the reader thread.
TEST_F(ChannelTest, InputWordsReachTheInputHandlers)
{
  // Each of these words prints nothing when sent and gets its reply from run_deferred.
  const ReplyCase main_thread[] = {
      {"vpad button a 1", "[ctl] err vpad: not attached\n"},
      {"vpad2 detach", "[ctl] err vpad2: not attached\n"},
      {"key NoSuchKey", "[ctl] err key NoSuchKey\n"},
      {"bind q key:Space", "[ctl] err bind usage: bind INPUT FIELD[,FIELD..]\n"},
      {"bind a key:Space,foo", "[ctl] err bind field foo\n"},
      {"preset sega", "[ctl] err preset 'sega': vesk-xbox | n64\n"},
      {"ports jump", "[ctl] err ports usage: ports | ports swap | ports assign INDEX 1|2\n"},
  };
  for (const ReplyCase& c : main_thread)
  {
    EXPECT_EQ(send(c.line), "") << c.line;
    EXPECT_EQ(replies([] { ctl::run_deferred(); }), c.reply) << c.line;
  }
  // inputstate answers at once on the reader thread, with describe_state's text.
  EXPECT_EQ(send("inputstate"), "[ctl] ok inputstate " + vesk::input::describe_state() + "\n");
}

// A number past the bounds is clamped; a word that is no number is refused and leaves the request.
TEST_F(ChannelTest, AudioRequestsAreClampedAndReadBack)
{
  // request refers to the atomic the line sets, so one table covers both audio requests.
  struct AudioCase
  {
    const char* line;
    const char* reply;
    std::atomic<std::int32_t>& request;
    std::int32_t stored;
  };
  // The stall is clamped to 0..1000 ms, so 5000 and values beyond an integer give 1000, -3 gives
  // 0, and no value gives 0; the gap is capped at 256 frames.
  const AudioCase cases[] = {
      {"audiostall 250", "[ctl] ok audiostall ms=250\n", vesk::audio::stall_request(), 250},
      {"audiostall 5000", "[ctl] ok audiostall ms=1000\n", vesk::audio::stall_request(), 1000},
      {"audiostall 99999999999", "[ctl] ok audiostall ms=1000\n", vesk::audio::stall_request(), 1000},
      {"audiostall -3", "[ctl] ok audiostall ms=0\n", vesk::audio::stall_request(), 0},
      {"audiostall", "[ctl] ok audiostall ms=0\n", vesk::audio::stall_request(), 0},
      {"audiogap 12", "[ctl] ok audiogap frames=12\n", vesk::audio::gap_request(), 12},
      {"audiogap 300", "[ctl] ok audiogap frames=256\n", vesk::audio::gap_request(), 256},
      {"audiogap x", "[ctl] err audiogap x: not a count\n", vesk::audio::gap_request(), 77},
  };
  for (const AudioCase& c : cases)
  {
    // Presetting 77 makes a refused word visible: the request keeps 77.
    c.request.store(77);
    EXPECT_EQ(send(c.line), c.reply) << c.line;
    EXPECT_EQ(c.request.load(), c.stored) << c.line;
  }
  // Both requests are put back to 0 so no stall or gap carries into later tests.
  vesk::audio::stall_request().store(0);
  vesk::audio::gap_request().store(0);
}

// RDRAM as it is at the game thread's next input poll, where no game thread runs: the copy waits for it.
TEST_F(ChannelTest, RamsaveWritesTheWholeRdram)
{
  map_rdram();
  const TempFolder folder;
  const std::string path = (folder.path() / "ram dump.bin").string();
  // The word set after the command is in the file, so the copy is taken at the poll, not at
  // dispatch.
  EXPECT_EQ(send("ramsave " + path), "") << "written before the game thread's input poll";
  set_word(0x80000004, 0x01020304);
  // The reply's frame is game_frames at the time of the copy.
  vesk::g_run_counters.game_frames.store(12);
  EXPECT_EQ(poll_for_ramsave(), "[ctl] ok ramsave frame=12 path=" + path + "\n");
  const std::string bytes = vesk::test::read_file(path);
  ASSERT_EQ(bytes.size(), s_rdram_bytes);
  std::uint32_t stored = 0;
  // File offset 4 holds the word at 0x80000004: the file is RDRAM from 0x80000000 on, byte for
  // byte.
  std::memcpy(&stored, bytes.data() + 4, 4);
  EXPECT_EQ(stored, 0x01020304u) << "words as held, in host byte order";
  const std::string missing = (folder.path() / "no" / "such" / "file").string();
  // An open that fails is answered at dispatch, with the system's reason, and nothing is queued.
  EXPECT_EQ(send("ramsave " + missing), "[ctl] err ramsave cannot open " + missing + " (No such file or directory)\n");
  EXPECT_EQ(send("ramsave /dev/full"), "[ctl] err ramsave cannot open /dev/full (not a regular file)\n");
  // A FIFO is refused without waiting for a reader (it held the channel for good).
  const std::string fifo = (folder.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // send runs on its own thread so a blocking open on the FIFO cannot stall the test;
  // ended_without_release is given the future and the FIFO's path.
  std::future<std::string> reply = std::async(std::launch::async, [&] { return send("ramsave " + fifo); });
  EXPECT_TRUE(vesk::test::ended_without_release(reply, fifo));
  EXPECT_EQ(reply.get(), "[ctl] err ramsave cannot open " + fifo + " (not a regular file)\n");
}

// Where the game polls no input (the renderer's debugger holds it, waiting for its frame) its idle loop takes the
// copy; at the end of the run a path still queued is answered, and so is a ramsave that comes later.
TEST_F(ChannelTest, RamsaveIsTakenWithoutAPollAndAnsweredAtTheEnd)
{
  map_rdram();
  const TempFolder folder;
  const std::string idle = (folder.path() / "idle.bin").string();
  EXPECT_EQ(send("ramsave " + idle), "");
  set_word(0x80000008, 0xA1B2C3D4);
  vesk::g_run_counters.game_frames.store(7);
  // With no input poll, take_ramsave on its own takes the queued copy; frame=7 comes from
  // game_frames.
  EXPECT_EQ(replies(
                []
                {
                  ctl::take_ramsave();
                  vesk::finish_background_writes();
                }),
            "[ctl] ok ramsave frame=7 path=" + idle + "\n");
  const std::string bytes = vesk::test::read_file(idle);
  ASSERT_EQ(bytes.size(), s_rdram_bytes);
  std::uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + 8, 4);
  EXPECT_EQ(stored, 0xA1B2C3D4u);

  const std::string first = (folder.path() / "first.bin").string();
  const std::string second = (folder.path() / "second.bin").string();
  // Both paths are queued; end_ramsaves answers each with err, in order, and writes neither.
  EXPECT_EQ(send("ramsave " + first), "");
  EXPECT_EQ(send("ramsave " + second), "");
  EXPECT_EQ(replies([] { ctl::end_ramsaves(); }),
            "[ctl] err ramsave not written " + first +
                " (the run ended before the game's threads let RDRAM be copied)\n[ctl] err ramsave not written " +
                second + " (the run ended before the game's threads let RDRAM be copied)\n");
  // After the end, a new ramsave is refused at once with a different reason.
  EXPECT_EQ(send("ramsave " + first), "[ctl] err ramsave not written " + first + " (the run is ending)\n");
  EXPECT_EQ(poll_for_ramsave(), "") << "nothing is left to copy";
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(std::filesystem::exists(second));
}

// The end waits for a copy a game thread has begun, which is then written (the output thread is waited for after the
// end, as at quit) and answered: no ramsave goes unanswered.
TEST_F(ChannelTest, TheEndWaitsForACopyBeingTaken)
{
  map_rdram();
  const TempFolder folder;
  const std::string path = (folder.path() / "taken.bin").string();
  EXPECT_EQ(send("ramsave " + path), "");
  // Reads one bool of the shared channel state under its mutex, so the test can wait for another
  // thread to reach a step.
  const auto holds = [](bool ctl::ChannelState::*field)
  {
    std::lock_guard lock(ctl::state().mutex);
    return ctl::state().*field;
  };
  // An audio task runs: the copy waits for it.
  std::promise<void> entered;
  std::promise<void> release;
  // The audio task blocks inside between_audio_tasks until released, so the game thread's copy has
  // to wait for it.
  std::thread task(
      [&]
      {
        vesk::audio::between_audio_tasks(
            [&]
            {
              entered.set_value();
              release.get_future().wait();
            });
      });
  entered.get_future().wait();
  ::testing::internal::CaptureStdout();
  std::thread game([] { ctl::take_ramsave(); });
  // ramsave_copying set shows the game thread has begun its copy and is now waiting.
  while (!holds(&ctl::ChannelState::ramsave_copying))
    std::this_thread::yield();
  bool written_at_the_end = false;
  // end_ramsaves must wait for the copy that has begun rather than answer err; the file is checked
  // right after the output thread finishes, still within this thread.
  std::thread end(
      [&]
      {
        ctl::end_ramsaves();
        vesk::finish_background_writes();
        written_at_the_end = std::filesystem::exists(path);
      });
  // ramsaves_closed set shows the end has begun before the audio task is let go.
  while (!holds(&ctl::ChannelState::ramsaves_closed))
    std::this_thread::yield();
  // Releasing the task lets the copy finish; the end thread then returns, and the reply reports
  // frame 0, the counter set in SetUp.
  release.set_value();
  task.join();
  game.join();
  end.join();
  vesk::finish_background_writes();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ctl] ok ramsave frame=0 path=" + path + "\n");
  EXPECT_TRUE(written_at_the_end);
}

// A refused or failed ramsave leaves the file as it was; only a whole copy takes its place.
TEST_F(ChannelTest, RamsaveKeepsTheFileWhenRefusedOrNotWritten)
{
  map_rdram();
  const TempFolder folder;
  const std::string path = (folder.path() / "user.bin").string();
  vesk::test::write_file(path, "user data");

  // Busy: the output thread holds a write, and what waits leaves no room for 8 MiB more.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The blocking job holds the output thread, and its declared 250 MiB leaves no room for another
  // 8 MiB output.
  ASSERT_TRUE(vesk::write_in_background([released] { released.wait(); }, std::size_t(250) << 20));
  // Sent without waiting, since waiting on the held output thread would not return before release.
  EXPECT_EQ(send_without_waiting("ramsave " + path), "");
  // The copy is refused at the poll with busy, and the existing file is untouched.
  EXPECT_EQ(poll_for_ramsave(false), "[ctl] err ramsave busy: earlier outputs are still being written\n");
  release.set_value();
  vesk::finish_background_writes();
  EXPECT_EQ(vesk::test::read_file(path), "user data");

  // A write that fails (the disk full) answers err, names the reason and leaves the file.
  {
    // A 1 MiB file size limit makes writing 8 MiB fail with "File too large".
    const vesk::test::FileSizeLimit limit(1 << 20);
    EXPECT_EQ(send("ramsave " + path), "");
    EXPECT_EQ(poll_for_ramsave(), "[ctl] err ramsave not written " + path + " (File too large)\n");
  }
  EXPECT_EQ(vesk::test::read_file(path), "user data");
  // Only user.bin remains in the folder: the failed write leaves no other file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()), 1)
      << "no temporary file is left";
}

TEST_F(ChannelTest, AudioReportsSinceTheLastQuery)
{
  vesk::audio::Counters& c = vesk::audio::counters();
  // The first query clears what earlier work counted since the last query; the second shows the
  // zero state, with -120.0 dB for silence.
  EXPECT_EQ(send("audio").rfind("[ctl] ok audio ", 0), 0u);
  EXPECT_EQ(send("audio"), "[ctl] ok audio samples=0 rms_dbfs=-120.0 peak=0 nonsilent_buffers=0 underruns=0 "
                           "starved_frames=0 edge_step=0 edge_raw=0 device=0\n");
  c.samples.fetch_add(4);
  // Four samples of 16384 give rms 16384, half of 32768, so 20·log10(0.5) ≈ -6.0 dBFS.
  c.sum_squares.fetch_add(4ull * 16384 * 16384);
  c.peak_since_query.store(16384);
  c.peak.store(99);
  EXPECT_EQ(send("audio"), "[ctl] ok audio samples=4 rms_dbfs=-6.0 peak=16384 nonsilent_buffers=0 underruns=0 "
                           "starved_frames=0 edge_step=0 edge_raw=0 device=0\n");
  // peak_since_query is what the reply reports; peak is left as it was.
  EXPECT_EQ(c.peak.load(), 99u) << "the periodic line's peak is its own";
}

TEST_F(ChannelTest, CheatsSwitchAndReport)
{
  vesk::cheats::reset();
  // summary() is appended as the yes= field in every cheat reply.
  const std::string yes = " yes=" + vesk::cheats::summary() + "\n";
  EXPECT_EQ(send("cheat"), "[ctl] ok cheat on=none" + yes);
  // A known cheat with no value or a value that is not 0 or 1 says so; an unknown one is named unknown.
  const ReplyCase refused[] = {
      {"cheat slow_motion", "[ctl] err cheat slow_motion: no value (cheat KEY 0|1)\n"},
      {"cheat perfect_balance x", "[ctl] err cheat perfect_balance x: not 0 or 1 (cheat KEY 0|1)\n"},
      {"cheat perfect_balance -1", "[ctl] err cheat perfect_balance -1: not 0 or 1 (cheat KEY 0|1)\n"},
      {"cheat perfect_balance 99999999999999999999",
       "[ctl] err cheat perfect_balance 99999999999999999999: not 0 or 1 (cheat KEY 0|1)\n"},
      {"cheat bogus 1", "[ctl] err cheat unknown or not in this game: bogus (cheat KEY 0|1)\n"},
  };
  // Each refusal leaves every cheat off, as the next query confirms.
  for (const ReplyCase& c : refused)
    EXPECT_EQ(send(c.line), c.reply) << c.line;
  EXPECT_EQ(send("cheat"), "[ctl] ok cheat on=none" + yes) << "nothing switched";
  ::testing::internal::CaptureStdout();
  // Both lines are dispatched under one capture; find checks the second reply, which lists both
  // cheats now on.
  ctl::dispatch("cheat slow_motion 1");
  ctl::dispatch("cheat unlock_levels 2");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ctl] ok cheat on=unlock_levels,slow_motion" + yes), std::string::npos) << out;
  // Cheats are reset so none stays on for later tests.
  vesk::cheats::reset();
}

// A number word converts as strtoul with base 0 does, when the whole word is a number of 32 bits; any other is refused
// with why.
TEST(ChannelNumbers, WholeWordsConvertLikeStrtoulBase0)
{
  constexpr const char* no_number = ": not a number";
  constexpr const char* out_of_range = ": out of range (at most 0xFFFFFFFF)";
  struct Case
  {
    const char* text;
    std::optional<std::uint32_t> value;
    const char* error = "";
  };
  // Unlike strtoul, leading blanks, trailing junk and negative values are refused; "-0" still
  // gives 0. "019" fails because 9 is not an octal digit, and overlong digits are out of range
  // rather than clamped.
  const Case cases[] = {
      {"0", 0},
      {"", std::nullopt, no_number},
      {"x", std::nullopt, no_number},
      {"12", 12},
      {"0x1F", 31},
      {"0X1f", 31},
      {"017", 15},
      {"019", std::nullopt, no_number},
      {"12abc", std::nullopt, no_number},
      {"0x", std::nullopt, no_number},
      {"0x-5", std::nullopt, no_number},
      {"-", std::nullopt, no_number},
      {"--1", std::nullopt, no_number},
      {"+-1", std::nullopt, no_number},
      {"+5", 5},
      {"-0", 0},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"4294967295", 0xFFFFFFFFu},
      {"037777777777", 0xFFFFFFFFu},
      {"-1", std::nullopt, out_of_range},
      {"-0x80000000", std::nullopt, out_of_range},
      {"0x100000000", std::nullopt, out_of_range},
      {"-0x100000000", std::nullopt, out_of_range},
      {"4294967296", std::nullopt, out_of_range},
      {"040000000000", std::nullopt, out_of_range},
      {"99999999999999999999999", std::nullopt, out_of_range},
      {"99999999999999999999999x", std::nullopt, no_number},
      {"  7", std::nullopt, no_number},
  };
  for (const Case& c : cases)
  {
    // The preset 77 must survive every refused word, since whole_number writes only on success.
    std::uint32_t number = 77;
    std::string error;
    EXPECT_EQ(ctl::whole_number(c.text, number, &error), c.value.has_value()) << c.text;
    EXPECT_EQ(number, c.value.value_or(77)) << c.text;
    // The error text is the word followed by its reason, and it stays empty on success.
    EXPECT_EQ(error, *c.error ? c.text + std::string(c.error) : "") << c.text;
  }
}

} // namespace
