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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace vesk::settings_file
{

Lines read_lines(const std::filesystem::path& path, std::uintmax_t max_bytes)
{
  Lines result;
  std::string text;
  result.status = read_small_file(path, text, max_bytes);
  std::string_view rest = text;
  // The byte-order mark Windows editors write before the first line.
  if (rest.starts_with("\xEF\xBB\xBF"))
    rest.remove_prefix(3);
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
  return status == ReadStatus::Unreadable || status == ReadStatus::NotRegular || status == ReadStatus::TooLarge;
}

void report_left_alone(const std::filesystem::path& path, ReadStatus status)
{
  const std::string not_regular = std::string(" (") + not_regular_file_text + ")";
  const std::string too_large = std::string(" (") + too_large_file_text + ")";
  const char* reason = status == ReadStatus::NotRegular ? not_regular.c_str()
                       : status == ReadStatus::TooLarge ? too_large.c_str()
                                                        : "";
  std::fprintf(stderr, "[vesk] %s: cannot be read; left as it is, defaults used for this run%s\n",
               platform::path_to_utf8(path).c_str(), reason);
  std::fflush(stderr);
}

ProblemReport::ProblemReport(std::string prefix, Shown shown) : m_prefix(std::move(prefix)), m_shown(shown) {}

void ProblemReport::add(std::string_view message)
{
  if (++m_count <= max_shown_problems)
    std::fprintf(stderr, "%s: %.*s\n", m_prefix.c_str(), static_cast<int>(message.size()), message.data());
}

void ProblemReport::ignoring(std::string_view line, std::string_view why)
{
  const std::string shown = m_shown == Shown::Quoted ? "'" + excerpt(line) + "'" : excerpt(line);
  add("ignoring " + shown + (why.empty() ? "" : " (" + std::string(why) + ")"));
}

void ProblemReport::finish()
{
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
  return copy_whole_file(path, backup_path(path), reason, CopyTarget::Replacing);
}

std::filesystem::path keep_numbered_backup(const std::filesystem::path& path)
{
  std::vector<std::uint8_t> text;
  if (!read_file(path, text))
    return {};
  const std::filesystem::path first = backup_path(path);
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
  m_read = file.status == ReadStatus::Read;
  m_own = own;
  m_lines = file.lines;
}

void KnownFile::remember_written(const std::filesystem::path& path)
{
  remember(path, read_lines(path), true);
}

bool KnownFile::keep_user_lines(const std::filesystem::path& path, std::string_view text, std::string* error)
{
  const Lines on_disk = read_lines(path);
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    if (on_disk.status != ReadStatus::Read || path != m_path)
      return true;
    changed = !m_read || on_disk.lines != m_lines;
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
  if (std::all_of(on_disk.lines.begin(), on_disk.lines.end(),
                  [&kept](const std::string& line) { return std::find(kept.begin(), kept.end(), line) != kept.end(); }))
    return true;
  const char* what = changed ? "was changed during the run" : "holds lines this program does not write";
  const std::filesystem::path backup = keep_numbered_backup(path);
  if (backup.empty())
  {
    if (error)
      *error = std::string("it ") + what + " and no copy of it could be kept";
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
  if (file.status != ReadStatus::Read)
    return false;
  std::size_t line = 0;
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
  how.copy_if_rename_fails = true;
  const ReplaceResult result = replace_file(path, text, how);
  if (!result && error)
    *error = result.message;
  return result.ok();
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix)
{
  std::filesystem::path result = path;
  result += platform::path_from_utf8(suffix);
  return result;
}

std::string trim_trailing_spaces(std::string_view text)
{
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return std::string(text);
}

std::optional<Setting> read_setting(std::string_view line, ProblemReport& problems)
{
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  if (line.empty() || line[0] == '#')
    return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos)
  {
    problems.ignoring(line);
    return std::nullopt;
  }
  return Setting{line.substr(0, eq), line.substr(eq + 1), line};
}

Lines load(const std::filesystem::path& path, const TakeSetting& take, Shown shown)
{
  const Lines file = read_lines(path);
  if (is_left_alone(file.status))
  {
    report_left_alone(path, file.status);
    return file;
  }
  ProblemReport problems("[vesk] " + platform::path_to_utf8(path), shown);
  for (const std::string& line : file.lines)
  {
    const std::optional<Setting> setting = read_setting(line, problems);
    if (setting && !take(trim_trailing_spaces(setting->key), setting->value, problems))
      problems.ignoring(setting->line);
  }
  problems.finish();
  return file;
}

namespace
{

bool is_space(unsigned char c)
{
  return std::isspace(c) != 0;
}

// The text from its first byte that is not white space, without a "+" sign there (from_chars reads none), where
// the readers take a number from.
std::string_view number_start(std::string_view text)
{
  text.remove_prefix(static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), is_space) - text.begin()));
  if (text.size() > 1 && text[0] == '+' && text[1] != '-')
    text.remove_prefix(1);
  return text;
}

// The integer at the start of the text (number_start) and the end of what it took; no integer when the text does
// not begin with one or it does not fit an int.
std::pair<std::optional<int>, const char*> read_leading_int(std::string_view text)
{
  text = number_start(text);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return {error == std::errc() ? std::optional(value) : std::nullopt, end};
}

} // namespace

std::optional<int> parse_int(std::string_view text)
{
  const auto [value, end] = read_leading_int(text);
  if (!value || !std::all_of(end, text.data() + text.size(), is_space))
    return std::nullopt;
  return value;
}

std::optional<double> parse_number(std::string_view text)
{
  text = number_start(text);
  const char* end = text.data() + (std::find_if_not(text.rbegin(), text.rend(), is_space).base() - text.begin());
  double value = 0.0;
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc() || stop != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<std::pair<int, int>> parse_size(std::string_view text)
{
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos)
    return std::nullopt;
  const std::optional<int> width = parse_int(text.substr(0, x));
  const std::optional<int> height = parse_int(text.substr(x + 1));
  const auto fits = [](const std::optional<int>& side)
  { return side && *side >= min_size_side && *side <= max_size_side; };
  if (!fits(width) || !fits(height))
    return std::nullopt;
  return std::pair(*width, *height);
}

int leading_int(std::string_view text)
{
  return read_leading_int(text).first.value_or(0);
}

} // namespace vesk::settings_file
