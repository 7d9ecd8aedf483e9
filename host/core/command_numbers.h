// Integer arguments of the command channel's words, read by stream extraction: a missing or malformed one leaves
// the command's default, while a number outside the command's bounds, or too large to be held at all, is refused
// with the word as typed.
#pragma once

#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <type_traits>

namespace vesk
{

// The most frames, graphics tasks or polls a count may ask for: an hour at 60 per second.
inline constexpr std::int32_t max_frame_count = 216000;
// The most a count may ask for where each counted frame writes files or waits for the renderer: 10 s at 60.
inline constexpr std::int32_t max_costly_count = 600;

// Reads the next integer argument into value when it lies in [low, high]. A missing or malformed one leaves value
// and returns true; a number outside the bounds leaves value and returns false with error "<word>: out of range
// (LOW to HIGH)", or "(at most HIGH)" when low is the type's lowest value.
template <typename T> bool read_bounded_number(std::istream& args, T low, T high, T& value, std::string& error)
{
  args >> std::ws;
  args.clear();
  const std::streampos start = args.tellg();
  T read{};
  if (args >> read)
  {
    if (read >= low && read <= high)
    {
      value = read;
      return true;
    }
  }
  else
  {
    args.clear();
    // Extraction stores the type's largest or smallest value for a number it cannot hold, and 0 for no number.
    const bool too_large =
        read == std::numeric_limits<T>::max() || (std::is_signed_v<T> && read == std::numeric_limits<T>::lowest());
    if (!too_large)
      return true;
  }
  std::string word;
  if (start != std::streampos(-1) && args.seekg(start))
    args >> word;
  args.clear();
  error = word + ": out of range (" +
          (low == std::numeric_limits<T>::lowest() ? "at most " + std::to_string(high)
                                                   : std::to_string(low) + " to " + std::to_string(high)) +
          ")";
  return false;
}

} // namespace vesk
