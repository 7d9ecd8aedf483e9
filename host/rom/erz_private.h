// Internal to the ERZ decoder and its tests.
#pragma once

#include <stdexcept>
#include <string>

namespace vesk::erz
{

// Raised by the method decoders; unpack turns its message into the error text.
class DecodeError : public std::runtime_error
{
public:
  explicit DecodeError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace vesk::erz
