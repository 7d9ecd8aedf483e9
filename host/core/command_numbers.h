// Number arguments of the command channel's words, each a whole word read by stream extraction: a missing one leaves
// the command's default, while a word that is no number, a number outside the command's bounds, or one too large to
// be held at all is refused with the word as typed.
#pragma once

#include <cstdint>
#include <istream>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

namespace vesk
{

// The most frames, graphics tasks or polls a count may ask for: an hour at 60 per second.
inline constexpr std::int32_t max_frame_count = 216000;
// The most a count may ask for where each counted frame writes files or waits for the renderer: 10 s at 60.
inline constexpr std::int32_t max_costly_count = 600;

// Reads the next word into value when it is a number of [low, high] (a signed decimal integer for integer types). No
// word leaves value and returns true. Any other word leaves value and returns false with error "<word>: out of range"
// for a number outside the bounds, else "<word>: not a count" ("not a number" for a floating-point type), followed by
// the bounds: " (LOW to HIGH)", or " (at most HIGH)" when low is the type's lowest value; a word that is no number
// gets no bounds when they are the type's.
template <typename T> bool read_bounded_number(std::istream& args, T low, T high, T& value, std::string& error)
{
  std::string word;
  if (!(args >> word))
  {
    args.clear();
    return true;
  }
  std::istringstream text(word);
  T read{};
  const bool number = text >> read && text.peek() == std::istringstream::traits_type::eof();
  if (number && read >= low && read <= high)
  {
    value = read;
    return true;
  }
  // Extraction stores the type's largest or smallest value for a number it cannot hold, and 0 for no number.
  const bool too_large =
      !number && text.fail() &&
      (read == std::numeric_limits<T>::max() || (std::is_signed_v<T> && read == std::numeric_limits<T>::lowest()));
  const bool bounded = low != std::numeric_limits<T>::lowest() || high != std::numeric_limits<T>::max();
  const auto shown = [](T bound)
  {
    std::ostringstream out;
    out << bound;
    return out.str();
  };
  error = word + (number || too_large ? ": out of range" : std::is_integral_v<T> ? ": not a count" : ": not a number");
  if (number || too_large || bounded)
    error += " (" +
             (low == std::numeric_limits<T>::lowest() ? "at most " + shown(high) : shown(low) + " to " + shown(high)) +
             ")";
  return false;
}

} // namespace vesk
