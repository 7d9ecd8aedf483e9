/*
 * Reads small settings files into lines, parses their key=value entries and number formats, and
 * replaces them through a temporary file while guarding lines the user wrote. load drives
 * read_lines, split_setting and a caller's TakeSetting, and reports refused lines through a
 * ProblemReport that caps what it prints. KnownFile keeps, under its mutex, the lines seen at the
 * last read or write. Before a save, keep_user_lines compares them with the disk and copies the
 * file with keep_numbered_backup when the new text would drop a line, so it runs before
 * write_and_replace.
 */
#include "host/core/settings_file.h"

#include "common/console.h"
#include "common/file_copies.h"
#include "common/file_replace.h"
#include "common/own_files.h"
#include "common/platform.h"
#include "common/regular_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace vesk::settings_file
{

Lines read_lines(const std::filesystem::path& path, std::uintmax_t max_bytes)
{
  Lines result;
  std::string text;
  // The status is kept whatever the outcome; the lines come from whatever text read_small_file
  // filled in.
  result.status = read_small_file(path, text, max_bytes);
  std::string_view rest = text;
  // The byte-order mark Windows editors write before the first line.
  if (rest.starts_with("\xEF\xBB\xBF"))
    rest.remove_prefix(3);
  // Splits at each line feed: "a\n\nb\n" gives "a", "", "b". A final line feed adds no empty line,
  // and carriage returns stay in the lines.
  while (!rest.empty())
  {
    const std::size_t end = rest.find('\n');
    result.lines.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return result;
}

bool is_left_alone(ReadStatus status)
{
  // Missing and Read are not left alone, so a missing file gives defaults and may be written.
  return status == ReadStatus::Unreadable || status == ReadStatus::NotRegular || status == ReadStatus::TooLarge;
}

void report_left_alone(const std::filesystem::path& path, ReadStatus status)
{
  const std::string not_regular = std::string(" (") + not_regular_file_text + ")";
  const std::string too_large = std::string(" (") + too_large_file_text + ")";
  // Unreadable gets no bracketed reason, only the general message.
  const char* reason = status == ReadStatus::NotRegular ? not_regular.c_str()
                       : status == ReadStatus::TooLarge ? too_large.c_str()
                                                        : "";
  std::fprintf(stderr, "[vesk] %s: cannot be read; left as it is, defaults used for this run%s\n",
               platform::path_to_utf8(path).c_str(), reason);
  std::fflush(stderr);
}

ProblemReport::ProblemReport(std::string prefix) : m_prefix(std::move(prefix)) {}

void ProblemReport::add(std::string_view message)
{
  // Every problem is counted, shown or not, so finish can say how many were hidden.
  if (++m_count <= max_shown_problems)
    std::fprintf(stderr, "%s: %.*s\n", m_prefix.c_str(), static_cast<int>(message.size()), message.data());
}

void ProblemReport::finish()
{
  // With 13 problems, 10 were printed and this reports 3 more.
  if (m_count > max_shown_problems)
    std::fprintf(stderr, "%s: %d more problem(s) not shown\n", m_prefix.c_str(), m_count - max_shown_problems);
  std::fflush(stderr);
}

std::string excerpt(std::string_view text)
{
  return shown_excerpt(text, max_shown_line_bytes);
}

bool keep_backup(const std::filesystem::path& path)
{
  std::string reason;
  // The copy's failure reason is discarded; only success is returned.
  return copy_whole_file(path, backup_path(path), reason, CopyTarget::Replacing);
}

std::filesystem::path keep_numbered_backup(const std::filesystem::path& path)
{
  std::vector<std::uint8_t> text;
  // Without the source bytes nothing can be compared or copied, so the result is an empty path.
  if (!read_file(path, text))
    return {};
  const std::filesystem::path first = backup_path(path);
  // Tries the plain backup name, then numbered names from 1 upward. A free name receives the copy,
  // and a name already holding identical bytes is reused. Any other name, whether it holds
  // different text or cannot be read, is passed over.
  for (int n = 0;; ++n)
  {
    const std::filesystem::path backup = n == 0 ? first : numbered_backup_path(first, n);
    std::vector<std::uint8_t> kept;
    if (check_regular_file(backup) == FileCheck::Missing)
    {
      std::string reason;
      return copy_whole_file(path, backup, reason, CopyTarget::Replacing) ? backup : std::filesystem::path();
    }
    if (read_file(backup, kept) && kept == text)
      return backup;
  }
}

KnownFile::KnownFile(std::string prefix) : m_prefix(std::move(prefix)) {}

void KnownFile::remember(const std::filesystem::path& path, const Lines& file, bool own)
{
  std::lock_guard lock(m_mutex);
  m_path = path;
  // Only a fully read file counts as read; own says whether its lines are the program's own text.
  m_read = file.status == ReadStatus::Read;
  m_own = own;
  m_lines = file.lines;
}

void KnownFile::remember_written(const std::filesystem::path& path)
{
  // Reading the file back records what actually reached the disk, not the text that was meant to
  // be written.
  remember(path, read_lines(path), true);
}

bool KnownFile::keep_user_lines(const std::filesystem::path& path, std::string_view text, std::string* error)
{
  const Lines on_disk = read_lines(path);
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    // An unreadable file, or a path other than the remembered one, leaves nothing to compare, so
    // the save goes ahead.
    if (on_disk.status != ReadStatus::Read || path != m_path)
      return true;
    // A file not read before, or whose lines differ from those remembered, counts as changed
    // during the run.
    changed = !m_read || on_disk.lines != m_lines;
    // An unchanged file holding only the program's own text has no user lines to lose.
    if (!changed && m_own)
      return true;
  }
  // Only a line that the new text would drop needs the copy.
  std::vector<std::string_view> kept;
  for (std::string_view rest = text; !rest.empty();)
  {
    const std::size_t end = rest.find('\n');
    kept.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  // Each line on disk must appear somewhere in the new text, in any order. A comment line missing
  // from text, for example, forces the copy.
  if (std::all_of(on_disk.lines.begin(), on_disk.lines.end(),
                  [&kept](const std::string& line) { return std::find(kept.begin(), kept.end(), line) != kept.end(); }))
    return true;
  const char* what = changed ? "was changed during the run" : "holds lines this program does not write";
  const std::filesystem::path backup = keep_numbered_backup(path);
  if (backup.empty())
  {
    if (error)
      *error = std::string("it ") + what + " and no copy of it could be kept";
    // False tells the caller not to replace the file, since its user lines would be lost without a
    // copy.
    return false;
  }
  std::printf("%s: %s %s; that file is kept as %s\n", m_prefix.c_str(), platform::path_to_utf8(path).c_str(), what,
              platform::path_to_utf8(backup.filename()).c_str());
  std::fflush(stdout);
  return true;
}

void KnownFile::reset()
{
  std::lock_guard lock(m_mutex);
  m_path.clear();
  m_read = false;
  m_own = false;
  m_lines.clear();
}

bool holds_exactly(const Lines& file, std::string_view text)
{
  // A file that was not read never counts as matching.
  if (file.status != ReadStatus::Read)
    return false;
  std::size_t line = 0;
  // Text "a\nb\n" matches the lines "a", "b", because the trailing line feed adds no line, as in
  // read_lines. Empty text matches only a file with no lines.
  while (!text.empty())
  {
    const std::size_t end = text.find('\n');
    if (line >= file.lines.size() || file.lines[line++] != text.substr(0, end))
      return false;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return line == file.lines.size();
}

bool write_and_replace(const std::filesystem::path& path, std::string_view text, std::string* error)
{
  FileReplace how;
  how.text = true;
  // Where the temporary file cannot be moved over path, its content is copied instead.
  how.copy_if_rename_fails = true;
  const ReplaceResult result = replace_file(path, text, how);
  if (!result && error)
    *error = result.message;
  return result.ok();
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix)
{
  // Appends to the whole name rather than replacing the extension: general.cfg with ".tmp" becomes
  // general.cfg.tmp.
  std::filesystem::path result = path;
  result += platform::path_from_utf8(suffix);
  return result;
}

std::string trim_trailing_spaces(std::string_view text)
{
  // Only spaces are removed; tabs stay.
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return std::string(text);
}

std::optional<Setting> split_setting(std::string_view line)
{
  if (line.empty() || line[0] == '#')
    return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
    return std::nullopt;
  // Splits at the first equals sign, so "a = b=c" gives key "a " and value " b=c".
  return Setting{line.substr(0, eq), line.substr(eq + 1)};
}

Lines load(const std::filesystem::path& path, const TakeSetting& take, LineRules rules)
{
  const Lines file = read_lines(path);
  // A file that exists but was not read gives no settings and is reported once, without per-line
  // problems.
  if (is_left_alone(file.status))
  {
    report_left_alone(path, file.status);
    return file;
  }
  ProblemReport problems("[vesk] " + platform::path_to_utf8(path));
  for (const std::string& line : file.lines)
  {
    // Blank lines and comments are skipped before splitting, so they are never reported.
    if (line.empty() || line[0] == '#')
      continue;
    const std::optional<Setting> setting = split_setting(line);
    // A line with an equals sign is ignored only when take refuses it. A line without one is
    // ignored only when the rules ask for such lines to be reported. The key loses its trailing
    // spaces; the value keeps all of its spaces.
    if (setting ? take(trim_trailing_spaces(setting->key), setting->value, problems)
                : !rules.report_lines_without_equals)
      continue;
    problems.add(rules.quote_ignored ? "ignoring '" + excerpt(line) + "'" : "ignoring " + excerpt(line));
  }
  // Prints how many problems went beyond those shown, and flushes standard error.
  problems.finish();
  return file;
}

namespace
{

// The leading decimal integer of text (leading white space skipped), clamped to the int range, and the bytes it
// took; none when the text does not begin with a number.
std::pair<int, std::size_t> read_leading_int(std::string_view text)
{
  const std::string copy(text);
  char* end = nullptr;
  // strtol skips leading white space and takes a sign. end marks where the digits stopped, which
  // is the start itself when there were none.
  const long value = std::strtol(copy.c_str(), &end, 10);
  // The long is clamped before narrowing, so a value outside the int range cannot wrap.
  return {static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX)), static_cast<std::size_t>(end - copy.c_str())};
}

} // namespace

std::optional<int> parse_int(std::string_view text)
{
  const auto [value, used] = read_leading_int(text);
  // used is 0 when no number starts the text. Anything but white space after the number rejects
  // the whole value: " 42 " gives 42, but "42x" gives nothing.
  if (used == 0 || !std::all_of(text.begin() + used, text.end(), [](unsigned char c) { return std::isspace(c) != 0; }))
    return std::nullopt;
  return value;
}

std::optional<double> parse_number(std::string_view text)
{
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  // Trims white space on both sides. The check below stops an empty or all-space text from being
  // dereferenced.
  const auto first = std::find_if_not(text.begin(), text.end(), space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), space).base();
  if (first >= last)
    return std::nullopt;
  // from_chars takes no "+", as strtod does.
  const char* begin = &*first + (*first == '+' ? 1 : 0);
  // end is taken from first's address, so both pointers lie in the same contiguous text.
  const char* end = &*first + (last - first);
  double value = 0.0;
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  // The whole trimmed text must be consumed and the value must be finite. "inf" parses but is
  // refused, and "1e999" fails as out of range.
  if (error != std::errc() || stop != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<std::pair<int, int>> parse_size(std::string_view text)
{
  // Splits at the first lower-case x, and either side may carry white space: " 1280 x 720" gives
  // 1280 and 720.
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos)
    return std::nullopt;
  const std::optional<int> width = parse_int(text.substr(0, x));
  const std::optional<int> height = parse_int(text.substr(x + 1));
  if (!width || !height)
    return std::nullopt;
  return std::pair(*width, *height);
}

int leading_int(std::string_view text)
{
  // Trailing text is ignored, and a missing number gives 0: "12px" gives 12, "px" gives 0.
  return read_leading_int(text).first;
}

} // namespace vesk::settings_file
