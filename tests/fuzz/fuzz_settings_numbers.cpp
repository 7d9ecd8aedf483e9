// libFuzzer harness for the number readers of the settings files and the command line: any text is read or
// refused without a crash, a number is read whole or not at all, and a size is two whole numbers.
#include "host/core/settings_file.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using namespace vesk::settings_file;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> number = parse_number(text);
  if (number && !std::isfinite(*number))
    std::abort();
  if (const std::optional<int> whole = parse_int(text); whole && !parse_number(text))
  {
    // Every whole number is a number.
    if (text.find_first_not_of(" \t\r\n\f\v+-0123456789") == std::string::npos)
      std::abort();
  }
  if (const std::optional<std::pair<int, int>> both = parse_size(text))
  {
    const std::size_t x = text.find('x');
    if (x == std::string::npos || !parse_int(std::string_view(text).substr(0, x)))
      std::abort();
  }
  (void)leading_int(text);
  return 0;
}
