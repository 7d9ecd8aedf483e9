// Reading and safely replacing the host's small text settings files.
#pragma once

#include "common/regular_files.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::settings_file
{

using ReadStatus = SmallFileRead;

struct Lines
{
  ReadStatus status = ReadStatus::Missing;
  std::vector<std::string> lines; // without their line feeds
};

// A larger settings file is not read and left as it is (the defaults serve the run).
constexpr std::uintmax_t max_file_bytes = max_small_file_bytes;
// Problem lines of one file shown on standard error; the rest are counted.
constexpr int max_shown_problems = 10;
// The most of a file's line a problem message shows.
constexpr std::size_t max_shown_line_bytes = 80;

// A file of more than max_bytes is not read (TooLarge).
Lines read_lines(const std::filesystem::path& path, std::uintmax_t max_bytes = max_file_bytes);

// True for a file that exists and was not read: it is left as it is.
bool is_left_alone(ReadStatus status);
// Why a save refuses a file that was left alone.
inline constexpr const char* left_alone_text = "it could not be read at start";
// Reports on standard error that the file at path (read with that status) is left as it is.
void report_left_alone(const std::filesystem::path& path, ReadStatus status);

// How a file's problem messages show a line they ignore: as it is ("ignoring volume 30"), or in single quotes as
// controls.cfg's do ("ignoring 'a key:X'").
enum class Shown
{
  AsIs,
  Quoted,
};

// The problems of one file: the first max_shown_problems are printed on standard error as "PREFIX: MESSAGE",
// the rest only counted in the line finish prints.
class ProblemReport
{
public:
  explicit ProblemReport(std::string prefix, Shown shown = Shown::AsIs);
  void add(std::string_view message);
  // "ignoring LINE", the line shown as the file shows them, with why in brackets after it when given.
  void ignoring(std::string_view line, std::string_view why = {});
  // "PREFIX: N more problem(s) not shown" when some were not shown; flushes standard error.
  void finish();

private:
  std::string m_prefix;
  Shown m_shown;
  int m_count = 0;
};
// Text from the file as a problem message quotes it: cut short, control bytes escaped.
std::string excerpt(std::string_view text);

// Copies the file at path to its ".bak" sibling through a temporary file, replacing an older copy; false
// when that failed.
bool keep_backup(const std::filesystem::path& path);
// Copies the file at path to its ".bak" sibling, or, when that holds other text, to the first of ".bak.1",
// ".bak.2", ... that is free or holds the same text, so that no earlier copy is lost; the copy's path, empty when
// it could not be made.
std::filesystem::path keep_numbered_backup(const std::filesystem::path& path);

// What a settings file held when the program last read or wrote it, so that a save can tell the lines the user
// wrote: a file changed in an editor during the run, or one that held lines the program's own text does not
// (comments, keys it does not know) when it was read. Such a file is copied with keep_numbered_backup before a save
// drops any of its lines, and the copy is named on standard output.
class KnownFile
{
public:
  // prefix begins the message that names the copy ("[vesk] gfx").
  explicit KnownFile(std::string prefix);
  // After a read: the lines read, and whether they are exactly what the program writes for the values they hold.
  void remember(const std::filesystem::path& path, const Lines& file, bool own);
  // After a write: the file holds the program's own text.
  void remember_written(const std::filesystem::path& path);
  // Before a save of text to path: copies the file when it holds lines of the user's that text drops; false (error
  // set, the file must then not be replaced) when that copy could not be made.
  bool keep_user_lines(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);
  void reset();

private:
  std::string m_prefix;
  std::mutex m_mutex;
  std::filesystem::path m_path;
  bool m_read = false;
  bool m_own = false;
  std::vector<std::string> m_lines;
};
// True when the file was read and its lines are exactly those of text.
bool holds_exactly(const Lines& file, std::string_view text);

// The checked replace of common/file_replace.h for a settings file: writes text (text mode) to a temporary
// file beside it, flushes it to the disk, then moves the temporary file over path (a copy where a move is not
// possible). On failure the temporary file is removed, path keeps its old content and error (when given)
// holds the system's reason.
bool write_and_replace(const std::filesystem::path& path, std::string_view text, std::string* error = nullptr);

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

std::string trim_trailing_spaces(std::string_view text);

// One "key = value" line split at its first equals sign, neither side trimmed, and the whole line.
struct Setting
{
  std::string_view key;
  std::string_view value;
  std::string_view line;
};
// How every settings file's lines are read: a carriage return at the end of a line (a file edited on Windows) is
// not part of it; blank lines and "#" comments are passed over; a line without an equals sign is reported to problems
// as ignored. Nothing for those; the setting of any other line.
std::optional<Setting> read_setting(std::string_view line, ProblemReport& problems);

// What a loader does with one "key = value" line: key without its trailing spaces, value as written. False when it
// does not take the line; problems takes the loader's own messages about it.
using TakeSetting = std::function<bool(const std::string& key, std::string_view value, ProblemReport& problems)>;
// Reads the settings file at path and hands the setting of each of its lines (read_setting) to take; a line take
// refuses is reported as "[vesk] PATH: ignoring LINE", shown as shown says. A file that exists and could not be read
// is reported as left alone and gives no lines. The file as read.
Lines load(const std::filesystem::path& path, const TakeSetting& take, Shown shown = Shown::AsIs);

// The value as a decimal integer: white space around the number and a "+" before it are skipped; nothing when the
// text holds no number, anything else after it or a number outside the int range.
std::optional<int> parse_int(std::string_view text);
// The value as a finite decimal number ("2", "0.5", "-1.25e2"), read the same in every locale: white space around it
// and a "+" before it are skipped; nothing when the text holds no number or anything else after it.
std::optional<double> parse_number(std::string_view text);
// The sides a size takes, as a window's.
constexpr int min_size_side = 64;
constexpr int max_size_side = 16384;
// What parse_size takes, as a refusal names it.
inline constexpr const char* size_text = "WIDTHxHEIGHT, 64..16384 each";
// "WIDTHxHEIGHT": two such integers around the first "x", each from min_size_side to max_size_side; nothing when
// either is not one.
std::optional<std::pair<int, int>> parse_size(std::string_view text);
// The integer at the start of the text as parse_int reads it, 0 when the text does not begin with one that fits.
int leading_int(std::string_view text);

} // namespace vesk::settings_file
