#pragma once

#include <cstdint>
#include <vector>

namespace Kiln
{

class SpirvShader;

// One specialisation constant to bake: its SpecId and its value words.
struct SpirvSpecConstant
{
  uint32_t specId = 0;
  std::vector<uint32_t> values;
};

struct SpirvValueState
{
  enum Kind : uint32_t
  {
    Unknown = 0,
    Constant = 1,
    Variable = 2,
  };
  uint32_t kind = Unknown;
  uint32_t value = 0;
};

// Specialises a parsed module: the given constants become ordinary constants and, with optimize, integer and
// boolean arithmetic on constants is folded, branches on constants are resolved, unreachable blocks and unused
// results are removed and debug names are stripped. The module is only read; the working state is per thread.
class SpirvOptimizer
{
public:
  // True when output holds the specialised module; on false the message is on standard error and output holds
  // a partly rewritten copy that must not be used.
  static bool run(const SpirvShader& shader, const SpirvSpecConstant* specConstants, uint32_t specConstantCount,
                  std::vector<uint32_t>& output, bool optimize);
};

} // namespace Kiln
