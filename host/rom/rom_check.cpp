/*
 * Turns a file's identity into a verdict for the user. check_report calls identify, then takes the
 * first case that applies: unreadable, not an N64 image, a runnable known dump, a known release
 * with no recipe, a near match by header or name, and finally another game. It fills result,
 * detail and message for that case. The helpers cap formatted text, quote the file's last path
 * component, and find why a file could not be read by probing it again.
 */
#include "host/rom/rom_check.h"

#include "common/platform.h"
#include "common/regular_files.h"
#include "host/core/version.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace vesk::rom
{
namespace
{

constexpr const char* kGameName = "Vesk Curbline 3";

// printf-style text cut to 599 characters.
std::string format_cut(const char* format, ...)
{
  // vsnprintf truncates and always null-terminates within the 600 bytes, so the returned text is
  // at most 599 characters.
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The path's last component (after the last slash or backslash) in double quotes.
std::string quoted_file_name(const std::filesystem::path& path)
{
  const std::string text = platform::path_to_utf8(path);
  const size_t slash = text.find_last_of("/\\");
  // A path such as /roms/a.z64 gives "a.z64" with its quotes, and a path with no separator is
  // quoted whole.
  return "\"" + (slash == std::string::npos ? text : text.substr(slash + 1)) + "\"";
}

// Why the file at path cannot be read: what is there, or the system's reason.
std::string unreadable_reason(const std::filesystem::path& path)
{
  std::error_code ec;
  // The error_code overload does not throw, and the checks run from most to least specific:
  // folder, missing, not regular, then a fresh open.
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::directory)
    return "a folder, not a file";
  // The system's message is used when status reported one; otherwise the standard no-such-file
  // text is used.
  if (type == std::filesystem::file_type::not_found || ec)
    return (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message();
  if (type != std::filesystem::file_type::regular)
    return not_regular_file_text;
  // errno is cleared first, so an open that fails without setting it gives "cannot be opened"
  // instead of a stale code.
  errno = 0;
  std::FILE* file = open_regular_file(path, "rb");
  const int error = errno;
  if (!file)
    return error != 0 ? std::generic_category().message(error) : std::string("cannot be opened");
  std::fclose(file);
  // The file opens now, so the earlier failure lay in reading it.
  return "the read failed";
}

} // namespace

// The letter is the fourth character of a game code, as check_report passes it.
const char* region_name(char region)
{
  switch (region)
  {
  case 'D':
    return "Germany";
  case 'E':
    return "USA";
  case 'F':
    return "France";
  case 'J':
    return "Japan";
  case 'P':
    return "Europe";
  default:
    return "unknown region";
  }
}

RomCheckReport check_report(const std::filesystem::path& path, const VersionCatalog& catalog)
{
  RomCheckReport report;
  report.identity = identify(path, catalog);
  const RomIdentity& id = report.identity;
  const std::string q = quoted_file_name(path);
  const std::string runnable = catalog.runnable_list();
  // Every refusal message except the unreadable and not-an-N64 cases ends with this list, so the
  // user sees what would work.
  const std::string tail =
      runnable.empty() ? std::string("\n\nThis app runs no ROM version.") : "\n\nThis app can run:" + runnable;

  // The cases are ordered. Each branch assumes the ones above it failed; for example, the hash
  // fields are only meaningful once is_n64 holds.
  if (!id.readable)
  {
    report.result = report.detail = 1;
    report.message = "The file " + q +
                     " could not be read. Check that it exists, that you may open it, and that it is not on a "
                     "disconnected drive.\n\n" +
                     platform::path_to_utf8(path) + ": " + unreadable_reason(path);
  }
  else if (!id.is_n64)
  {
    report.result = report.detail = 2;
    report.message = format_cut("%s is not an N64 ROM. A cartridge dump is a .z64, .n64 or .v64 file of 8 to 64 MB; "
                                "if you have a zip or 7z archive, extract it first.",
                                q.c_str());
  }
  else if (id.known_by_hash && catalog.can_run(*id.known_by_hash))
  {
    // This is the only branch that sets version, which keeps the header's rule that it is set only
    // for result 0.
    report.result = report.detail = 0;
    report.version = id.known_by_hash;
    report.message = std::string("OK: ") + id.known_by_hash->display_name + ".";
  }
  else if (id.known_by_hash)
  {
    // A hash match that the catalogue cannot run keeps the known name rather than calling the file
    // modified.
    report.result = report.detail = 5;
    report.message = q + " is " + id.known_by_hash->display_name +
                     ", a known release of the game. This version of the app cannot build it yet: it has no recipe "
                     "for that release (support is planned for a later version)." +
                     tail;
  }
  else if (id.known_by_header || id.name_matches)
  {
    // The result groups this with the no-recipe case, while detail 4 tells a caller the file
    // itself did not match any known dump.
    report.result = 5;
    report.detail = 4;
    report.message = format_cut("%s looks like %s (\"%s\", game code %s, %s, header revision %u%s), but it is not a "
                                "dump this app knows: SHA-1 %s.",
                                q.c_str(), kGameName, id.header_name.c_str(), id.game_code,
                                region_name(id.game_code[3]), unsigned(id.revision), "", id.sha1);
    const VersionInfo* header = id.known_by_header;
    // A size mismatch is reported before the other explanations because it names the likely cause.
    // For example, a file of 8 MB where the dump holds 16 MB is called cut short.
    if (header && id.size != header->rom_size)
      report.message +=
          format_cut("\n\nIts header says %s, but the file holds %llu bytes where a dump of it holds %llu: %s",
                     header->display_name, static_cast<unsigned long long>(id.size),
                     static_cast<unsigned long long>(header->rom_size),
                     id.size < header->rom_size ? "the file is cut short (an incomplete copy or download)."
                                                : "the file holds more than the game (a bad dump).");
    else if (header && catalog.test_cartridge)
      // The build knows no dump of the game itself: a good one is not called modified or bad.
      report.message += std::string("\n\nIts header says ") + header->display_name +
                        ", but this build of the app plays only the test cartridge it was built with (vesk3-test.z64), "
                        "and this file is not that cartridge. A dump of the game itself needs a build of the app made "
                        "for that dump.";
    else if (header)
      report.message += std::string("\n\nIts header says ") + header->display_name +
                        ", but the hash does not match any known dump of it: the file is modified or a bad dump.";
    else
      report.message += "\nIt is a release this app does not know (a modified or damaged dump, or another release).";
    // The runnable list ends the message in all four sub-cases.
    report.message += tail;
  }
  else
  {
    // This is reached when the file is an N64 image but neither the hash, the header nor the name
    // matches any catalogue version.
    report.result = report.detail = 3;
    report.message = format_cut("%s is an N64 ROM, but not %s. It is \"%s\" (game code %s, %s).", q.c_str(), kGameName,
                                id.header_name.c_str(), id.game_code, region_name(id.game_code[3]));
    report.message += std::string("\nThis app plays ") + kGameName + " for the N64." + tail;
  }
  return report;
}

} // namespace vesk::rom
