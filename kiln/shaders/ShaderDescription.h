#pragma once

#include <cstdint>
#include <string>

namespace Kiln
{

// Bits of the render flags word that the interpreter sets per draw call.
namespace RenderFlag
{
constexpr uint32_t RectangleDraw = 1u << 0;
constexpr uint32_t DepthClipOff = 1u << 1;
constexpr uint32_t CullFront = 1u << 2;
constexpr uint32_t SmoothColor = 1u << 3;
constexpr uint32_t BilinearOnly = 1u << 4;
constexpr uint32_t BlenderEmulationShift = 5;
constexpr uint32_t VaryingTiles = 1u << 7;
constexpr uint32_t TmemOverflow = 1u << 8;
constexpr uint32_t FirstTileModeSShift = 9;
constexpr uint32_t FirstTileModeTShift = 11;
constexpr uint32_t SecondTileModeSShift = 13;
constexpr uint32_t SecondTileModeTShift = 15;
constexpr uint32_t ReadsTexel0 = 1u << 17;
constexpr uint32_t ReadsTexel1 = 1u << 18;
constexpr uint32_t FirstTileSamplerShift = 19;
constexpr uint32_t SecondTileSamplerShift = 23;
constexpr uint32_t ScaledDraw = 1u << 27;
constexpr uint32_t LodScaling = 1u << 28;
constexpr uint32_t HighColorFormat = 1u << 29;
constexpr uint32_t SampleCountLog2Shift = 30;
} // namespace RenderFlag

// Names one specialised raster shader: the five words the ubershader reads per draw.
struct ShaderDescription
{
  uint32_t ccL = 0;
  uint32_t ccH = 0;
  uint32_t omL = 0;
  uint32_t omH = 0;
  uint32_t flags = 0;

  // XXH3-64, seed 0, over the five words in order, each little-endian.
  uint64_t hash() const;
  // HLSL statements that declare rp and set its members.
  std::string toParamsText() const;

  bool operator==(const ShaderDescription&) const = default;
};
static_assert(sizeof(ShaderDescription) == 20);

// The HLSL entry points of one description; they call RasterVS and RasterPS of the embedded libraries.
struct RasterShaderText
{
  std::string vertexText;
  std::string pixelText;

  static RasterShaderText build(const ShaderDescription& description);
};

} // namespace Kiln
