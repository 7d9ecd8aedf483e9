#pragma once

#include "kiln/hle/DisplayList.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Kiln
{
struct State;

// A command handler; it may move the cursor or clear it to end the list.
using GBIFunction = void (*)(State* state, DisplayList** cursor);

enum class GBIFamily : uint32_t
{
  Unsupported,
  RDP,
  F3D,
  F3DGE007,
  F3DPD,
  F3DWaveRace,
  F3DEX,
  F3DEX2,
  F3DZEX2,
  S2DEX,
  S2DEX2,
  L3DEX2,
  Count
};

// GBI constants whose values differ between families.
enum class GBIConstant : uint32_t
{
  MtxModelView,
  MtxProjection,
  MtxMul,
  MtxLoad,
  MtxNoPush,
  MtxPush,
  TextureEnable,
  ShadingSmooth,
  CullFront,
  CullBack,
  CullBoth,
  Count
};

namespace GBIFlags
{
constexpr uint32_t LX = 0x1;
constexpr uint32_t NoN = 0x100;
constexpr uint32_t Rej = 0x10000;
constexpr uint32_t SpecialMVP = 0x1000000;
} // namespace GBIFlags

// The command table of one microcode family.
struct GBI
{
  GBIFamily family = GBIFamily::Unsupported;
  GBIFunction taskStartReset = nullptr;
  GBIFunction microcodeSwitchReset = nullptr;
  std::array<GBIFunction, 256> handlers = {};
  std::unordered_map<uint32_t, uint32_t> constants;
  uint32_t flags = 0;
  bool pointLighting = false;

  uint32_t constant(GBIConstant id) const
  {
    auto it = constants.find(uint32_t(id));
    return it == constants.end() ? 0 : it->second;
  }

  // Installs the RDP commands: GBI numbering (0xE4-0xFF) or raw numbering (0x24-0x3F and triangles).
  static void setupRDPCommands(GBI& gbi, bool gbiNumbering);
};

// One known microcode.
struct GBIInfo
{
  const char* name;
  GBIFamily family;
  uint32_t flags;
  bool pointLighting;
};

// One database entry for a segment: XXH3-64 of its first `size` bytes and the microcodes that share them.
struct GBISegment
{
  uint32_t size;
  uint64_t hash;
  std::vector<const GBIInfo*> candidates;
};

// Sets up a family's own commands on a table that already holds the RDP commands.
using GBIFamilySetup = void (*)(GBI& gbi);
} // namespace Kiln
