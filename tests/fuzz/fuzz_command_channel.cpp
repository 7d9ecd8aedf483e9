// libFuzzer harness: command-channel lines through the reader loop and the dispatcher over a mapped RDRAM, then the
// hooks that complete presses, watches, waits and shots; and the whole input as a number word, which must read as
// strtoull with base 0 reads it when it is taken. Commands that write files (rides and frame-time CSV files
// among them) are left out, and so are the interpolation-id commands that wait for the renderer's frames or
// time the matcher.
#include "host/core/host_state.h"
#include "host/core/run_stats.h"
#include "host/harness/command_channel.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

bool writes_files(std::string_view line)
{
  std::istringstream words{std::string(line)};
  std::string word;
  std::string sub;
  words >> word >> sub;
  return word == "ramsave" || word == "dump" || word == "crash" || word == "ride" || word == "ftime" ||
         word == "idsdump" || word == "idscalls" || word == "idsstat" ||
         (word == "ids" && (sub == "log" || sub == "selftest")) || (word == "dd" && sub == "digest");
}

// A word whole_number takes reads as strtoull with base 0 reads it, within 32 bits.
void check_number_word(const std::string& word)
{
  std::uint32_t value = 0;
  if (!vesk::ctl::whole_number(word, value))
    return;
  errno = 0;
  char* end = nullptr;
  const unsigned long long expected = std::strtoull(word.c_str(), &end, 0);
  if (word.find('\0') != std::string::npos || *end != '\0' || errno == ERANGE || expected != value)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static std::vector<std::uint8_t> s_rdram(0x800000);
  static const bool s_quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)s_quiet;
  vesk::ctl::reset();
  vesk::g_host_state.rdram.store(size % 2 ? s_rdram.data() : nullptr);
  vesk::ctl::set_renderer_ready(size % 3 == 0);

  // The lines that write no files go through the reader loop as standard input would.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string kept;
  while (!text.empty())
  {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!writes_files(line))
      kept.append(line).append("\n");
  }
  std::istringstream in(kept);
  vesk::ctl::read_commands(in);
  for (int i = 0; i < 8; ++i)
  {
    std::uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    vesk::ctl::on_input_poll(buttons, x, y);
    vesk::g_run_counters.input_reads.fetch_add(1);
    vesk::ctl::take_shot_request(i % 2 == 0);
    vesk::ctl::on_frame(static_cast<std::uint64_t>(i));
    vesk::ctl::report_dl_stats(static_cast<std::uint64_t>(i), 3, 1, 2);
  }
  vesk::ctl::run_deferred();
  check_number_word(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
