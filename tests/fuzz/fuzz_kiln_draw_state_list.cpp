// libFuzzer harness: the lines of a renderer's draw-state list; a line that reads as a state writes back as a line
// that reads as the same state.
#include "kiln/frame/DrawStateList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty())
  {
    const size_t end = text.find('\n');
    const std::optional<Kiln::DrawState> state = Kiln::parseDrawState(text.substr(0, end));
    if (state && Kiln::parseDrawState(Kiln::formatDrawState(*state)) != state)
    {
      std::abort();
    }
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return 0;
}
