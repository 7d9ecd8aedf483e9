// Ride files: one line per read of the first controller port, in three versions. The reader refuses a
// whole file for any bad line; the writer produces version 2.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::ride
{

struct Read
{
  std::uint16_t buttons = 0;
  float stick_x = 0.0f;
  float stick_y = 0.0f;
  std::uint8_t result = 1;
};

struct V3Header
{
  std::string game_id;
  std::string version_id;
  std::string code_class;
  std::uint32_t reads = 0;
  bool start_is_run = false;
  std::uint32_t step_numerator = 0;
  std::uint32_t step_denominator = 0;
};

enum class V3Status
{
  ok = 0,
  not_v3 = 1,
  malformed = 2,
  other_game = 3,
  bad_reads = 4,
  unsupported_step = 5,
  unsupported_timing = 6,
};

// The most reads a ride file may hold.
constexpr std::size_t s_max_reads = 1000000;

// 1 to 31 characters of a-z, 0-9, '_' and '-'.
bool is_valid_id(std::string_view text);

V3Status parse_v3_header(std::string_view line, std::string_view game_id, V3Header& header);

// What the reader made of a file.
struct LoadedRide
{
  bool accepted = false;
  // The file could be opened; a refused file that was opened is reported.
  bool opened = true;
  int version = 1;
  bool start_is_run = false;
  V3Header header; // version 3 only
  std::vector<Read> reads;
  // "input-file", or "step-unsupported-timing" for a version 3 header with another timing word.
  std::string error;
};

// Reads a ride line by line; a line is at most 255 characters (a longer one is taken as several).
class RideReader
{
public:
  // False once the file is refused; later lines are ignored.
  bool feed_line(std::string_view line);
  // The file's verdict after its last line; stream_error is a read error of the source.
  LoadedRide finish(bool stream_error);

private:
  bool refuse();
  bool read_line(std::string_view line);

  LoadedRide m_ride;
  bool m_refused = false;
  bool m_header_seen = false;
  bool m_read_seen = false;
  std::uint64_t m_expected = 0;
};

// The longest line the reader takes whole, without its terminating character.
constexpr std::size_t s_max_line = 255;

// Splits text into reader lines the way the file reader does: at each '\n' (kept) and every 255 characters.
LoadedRide read_ride_text(std::string_view text);
// Opens path in text mode; a file that cannot be opened is refused.
LoadedRide read_ride_file(const std::filesystem::path& path);

// The version 2 text of a ride.
void write_ride(std::FILE* file, const std::vector<Read>& reads, bool start_is_run);

} // namespace vesk::ride
