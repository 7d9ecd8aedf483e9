/*
 * Turns ride text into a LoadedRide and writes recordings back as version 2 text. RideReader takes
 * one line at a time, from memory through read_ride_text or from a regular file through
 * read_ride_file, and both callers cut lines at s_max_line bytes. Header lines set the version and
 * the expected read count, lines starting with '#' are skipped as comments, and every other line
 * must parse as one Read. A false from feed_line stops the caller's loop, and finish then decides
 * acceptance. write_ride emits the v2 header plus one line per read, in the layout that read_line
 * parses back.
 */
#include "host/harness/ride_file.h"

#include "common/regular_files.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace vesk::ride
{
namespace
{

bool is_blank(char c)
{
  // The same six characters as isspace in the C locale, so splitting does not depend on the
  // current locale; a line's trailing '\n' counts as blank.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool starts_with(std::string_view text, std::string_view prefix)
{
  return text.substr(0, prefix.size()) == prefix;
}

// Splits at runs of white space; false when there are more than max_words words.
template <std::size_t N>
bool split_words(std::string_view line, std::array<std::string_view, N>& words, std::size_t& count)
{
  count = 0;
  std::size_t i = 0;
  while (true)
  {
    while (i < line.size() && is_blank(line[i]))
      ++i;
    if (i == line.size())
      return true;
    // Fails only when one more word really exists, so a line of exactly N words succeeds: with
    // N=3, "a b c" gives count 3, while "a b c d" fails at "d".
    if (count == N)
      return false;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i]))
      ++i;
    words[count++] = line.substr(start, i - start);
  }
}

bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

// Decimal digits only, at most limit; false on anything else or overflow.
bool parse_decimal(std::string_view text, std::uint64_t limit, std::uint64_t& value)
{
  if (text.empty())
    return false;
  value = 0;
  for (const char c : text)
  {
    if (!is_digit(c))
      return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the parse stops at the first digit that passes limit: with
    // limit 100, "1000" fails on its fourth digit. Leading zeros are allowed, so "007" gives 7.
    if (value > limit)
      return false;
  }
  return true;
}

int hex_digit(char c)
{
  if (is_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool parse_buttons(std::string_view text, std::uint16_t& buttons)
{
  // The prefix is stripped only when digits follow it, so a bare "0x" is read as digits and fails
  // at 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (text.empty())
    return false;
  std::uint32_t value = 0;
  for (const char c : text)
  {
    const int digit = hex_digit(c);
    if (digit < 0)
      return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    // Leading zeros may make the text longer than four digits ("00FFFF" is accepted), but the
    // value can never pass 0xFFFF.
    if (value > 0xFFFF)
      return false;
  }
  buttons = static_cast<std::uint16_t>(value);
  return true;
}

bool parse_stick(std::string_view text, float& value)
{
  // strtof needs a NUL-terminated string, and the end pointer must reach the copy's end so that
  // trailing junk is refused; infinities, NaN and magnitudes over 1 are refused as well.
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtof(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isfinite(value) && std::fabs(value) <= 1.0f;
}

bool parse_result(std::string_view text, std::uint8_t& result)
{
  // Only 0 or 1 with an optional sign is accepted; "-1" and "2" fail.
  if (text == "0" || text == "+0" || text == "-0")
    result = 0;
  else if (text == "1" || text == "+1")
    result = 1;
  else
    return false;
  return true;
}

// After "# vesk ride v2 ": "%31s reads=%zu %n", then nothing or "start=%15s %n" with "run" or "course".
bool parse_v2_header(std::string_view rest, bool& start_is_run, std::uint64_t& reads)
{
  std::array<std::string_view, 3> words;
  std::size_t count = 0;
  // At most three words, and at least the id and the reads word; a fourth word makes split_words
  // fail.
  if (!split_words(rest, words, count) || count < 2)
    return false;
  std::uint64_t value = 0;
  if (words[0] != "vesk3" || !starts_with(words[1], "reads=") || !parse_decimal(words[1].substr(6), s_max_reads, value))
    return false;
  reads = value;
  start_is_run = false;
  if (count == 3)
  {
    if (words[2] == "start=run")
      start_is_run = true;
    else if (words[2] != "start=course")
      return false;
  }
  return true;
}

} // namespace

bool is_valid_id(std::string_view text)
{
  // Ids are 1 to 31 characters, each a lowercase letter, a digit, '_' or '-'.
  if (text.empty() || text.size() > 31)
    return false;
  for (const char c : text)
  {
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-'))
      return false;
  }
  return true;
}

V3Status parse_v3_header(std::string_view line, std::string_view game_id, V3Header& header)
{
  // The checks run in this order, so an overlong line or a twelfth word gives malformed even when
  // the line would otherwise be a v3 header.
  if (line.size() >= 1025)
    return V3Status::malformed;
  std::array<std::string_view, 11> words;
  std::size_t count = 0;
  if (!split_words(line, words, count))
    return V3Status::malformed;
  if (count < 4 || words[0] != "#" || words[1] != "vesk" || words[2] != "ride" || words[3] != "v3")
    return V3Status::not_v3;
  if (count != 11)
    return V3Status::malformed;
  if (!is_valid_id(words[4]))
    return V3Status::malformed;
  if (words[4] != game_id)
    return V3Status::other_game;
  constexpr std::string_view prefixes[] = {"reads=", "start=", "version=", "code=", "step=", "timing="};
  std::array<std::string_view, 6> values;
  for (std::size_t i = 0; i < values.size(); ++i)
  {
    if (!starts_with(words[5 + i], prefixes[i]))
      return V3Status::malformed;
    values[i] = words[5 + i].substr(prefixes[i].size());
  }
  if (!is_valid_id(values[2]) || !is_valid_id(values[3]))
    return V3Status::malformed;
  std::uint64_t reads = 0;
  // Both "reads=0" and "reads=abc" give bad_reads, as does any count above s_max_reads.
  if (!parse_decimal(values[0], 0xFFFFFFFFu, reads) || reads < 1 || reads > s_max_reads)
    return V3Status::bad_reads;
  if (values[1] != "run" && values[1] != "course")
    return V3Status::malformed;
  if (values[4] != "1/30")
    return V3Status::unsupported_step;
  if (values[5] != "frame-time-v2")
    return V3Status::unsupported_timing;
  // The header is written only when the status is ok; an earlier return leaves it untouched.
  header.game_id = words[4];
  header.version_id = values[2];
  header.code_class = values[3];
  header.reads = static_cast<std::uint32_t>(reads);
  header.start_is_run = values[1] == "run";
  header.step_numerator = 1;
  header.step_denominator = 30;
  return V3Status::ok;
}

bool RideReader::refuse()
{
  m_refused = true;
  return false;
}

bool RideReader::feed_line(std::string_view line)
{
  if (m_refused)
    return false;
  if (starts_with(line, "# vesk ride v3 "))
  {
    V3Header header;
    const V3Status status = parse_v3_header(line, "vesk3", header);
    // The timing reason is stored before refusing, so finish keeps it instead of putting
    // "input-file" in its place.
    if (status == V3Status::unsupported_timing)
      m_ride.error = "step-unsupported-timing";
    // A header is refused if another header or any read line came before it.
    if (status != V3Status::ok || m_header_seen || m_read_seen)
      return refuse();
    m_header_seen = true;
    m_ride.version = 3;
    m_ride.start_is_run = header.start_is_run;
    m_expected = header.reads;
    m_ride.header = std::move(header);
    return true;
  }
  if (starts_with(line, "# vesk ride v2 "))
  {
    // The offset 15 skips "# vesk ride v2 ".
    if (m_header_seen || m_read_seen || !parse_v2_header(line.substr(15), m_ride.start_is_run, m_expected))
      return refuse();
    m_header_seen = true;
    m_ride.version = 2;
    return true;
  }
  if (starts_with(line, "# vesk ride v"))
    return starts_with(line, "# vesk ride v1 ") || refuse();
  if (starts_with(line, "#"))
    return true;
  return read_line(line) || refuse();
}

bool RideReader::read_line(std::string_view line)
{
  // Reading stops once s_max_reads reads are stored, and the extra line refuses the whole file.
  if (m_ride.reads.size() >= s_max_reads)
    return false;
  std::array<std::string_view, 4> words;
  std::size_t count = 0;
  // Version 1 lines carry no result word, so the result keeps the value from Read's initializer.
  const std::size_t fields = m_ride.version == 1 ? 3 : 4;
  if (!split_words(line, words, count) || count != fields)
    return false;
  Read read;
  if (!parse_buttons(words[0], read.buttons) || !parse_stick(words[1], read.stick_x) ||
      !parse_stick(words[2], read.stick_y))
    return false;
  if (fields == 4 && !parse_result(words[3], read.result))
    return false;
  m_read_seen = true;
  m_ride.reads.push_back(read);
  return true;
}

LoadedRide RideReader::finish(bool stream_error)
{
  // With a header of reads=5 and only four read lines, the ride is refused with "input-file"; a
  // file of comments alone is refused because it has no reads.
  m_ride.accepted =
      !m_refused && !stream_error && !m_ride.reads.empty() && (!m_header_seen || m_ride.reads.size() == m_expected);
  if (!m_ride.accepted && m_ride.error.empty())
    m_ride.error = "input-file";
  return std::move(m_ride);
}

LoadedRide read_ride_text(std::string_view text)
{
  RideReader reader;
  while (!text.empty())
  {
    // A line longer than s_max_line reaches feed_line as separate pieces, and each piece has to
    // parse on its own.
    std::size_t length = std::min(text.size(), s_max_line);
    if (const std::size_t newline = text.substr(0, length).find('\n'); newline != std::string_view::npos)
      length = newline + 1;
    if (!reader.feed_line(text.substr(0, length)))
      break;
    text.remove_prefix(length);
  }
  return reader.finish(false);
}

LoadedRide read_ride_file(const std::filesystem::path& path)
{
  std::FILE* file = open_regular_file(path, "r");
  if (!file)
  {
    LoadedRide refused;
    // A file that cannot be opened is marked unopened, so callers can tell it apart from one that
    // was read and then refused.
    refused.opened = false;
    refused.error = "input-file";
    return refused;
  }
  RideReader reader;
  std::string line;
  int c = 0;
  bool more = true;
  while (more)
  {
    line.clear();
    while (line.size() < s_max_line && (c = std::getc(file)) != EOF)
    {
      line.push_back(static_cast<char>(c));
      if (c == '\n')
        break;
    }
    // A last line with no newline is still fed; only an empty read ends the loop.
    more = c != EOF;
    if (line.empty())
      break;
    if (!reader.feed_line(line))
      break;
  }
  // A read error refuses the ride even if every line fed so far parsed.
  const bool stream_error = std::ferror(file) != 0;
  std::fclose(file);
  return reader.finish(stream_error);
}

void write_ride(std::FILE* file, const std::vector<Read>& reads, bool start_is_run)
{
  // Output is always version 2 under the id "vesk3", whatever version was loaded.
  std::fprintf(file, "# vesk ride v2 %s reads=%zu start=%s\n", "vesk3", reads.size(), start_is_run ? "run" : "course");
  for (const Read& read : reads)
  {
    // %.9g prints enough digits for strtof to give back the same float, and %04X matches the hex
    // form that parse_buttons reads.
    std::fprintf(file, "%04X %.9g %.9g %d\n", read.buttons, static_cast<double>(read.stick_x),
                 static_cast<double>(read.stick_y), read.result);
  }
}

} // namespace vesk::ride
