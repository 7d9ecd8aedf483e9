#include "kiln/hle/ExtendedGBI.h"

namespace Kiln
{
std::array<GBIFunction, ExtendedGBI::CommandCount> ExtendedGBI::table = {};

void ExtendedGBI::dispatch(State* state, DisplayList** cursor)
{
  const uint32_t id = (*cursor)->w0Bits(0, 24);
  if (id < CommandCount && table[id] != nullptr)
  {
    table[id](state, cursor);
  }
}
} // namespace Kiln
