#pragma once

#include "kiln/base/records/DrawCall.h"
#include "kiln/base/records/TileRecords.h"

#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <vector>

// What the raster ubershader must compute for one pixel, written from the RDP's combiner, blender and texture
// units on the CPU.
namespace Kiln::reference
{

// One draw as the raster shader sees it; the tiles' texels come from tmem (raw) or from decoded texels.
struct RasterDraw
{
  uint32_t ccL = 0;
  uint32_t ccH = 0;
  uint32_t omL = 0;
  uint32_t omH = 0;
  uint32_t flags = 0;
  RDPParams params;
  std::vector<RDPTile> tiles;
  std::vector<bool> rawTMEM; // per tile: sampled from TMEM bytes, else from decoded
  const uint8_t* tmem = nullptr;
  std::vector<glm::vec4> decoded; // row-major texels of the decoded texture
  glm::vec2 tcScale{1.0f};        // decoded texels per tile texel
  glm::vec2 ulScale{1.0f};        // scale of the tile origin in the decoded texture
  uint32_t decodedWidth = 0;
  uint32_t decodedHeight = 0;
  uint32_t frameCount = 0;
  float texelsPerPixel = 1.0f; // the draw's texture coordinate step, for the level of detail
  uint32_t highlightColor = 0; // RGBA8, R in the top byte; 0 for none
};

struct RasterPixel
{
  bool discarded = false;
  glm::vec4 color{0.0f}; // after blending with memory; alpha as written
};

RasterPixel rasterPixel(const RasterDraw& draw, glm::vec2 uv, const glm::vec4& shade, glm::uvec2 pixel,
                        const glm::vec4& memory);

// The set-combine words of two cycles: RGB a, b, c, d then alpha a, b, c, d of each.
struct CombineCycle
{
  uint32_t a, b, c, d, aa, ab, ac, ad;
};
void packCombine(const CombineCycle& cycle0, const CombineCycle& cycle1, uint32_t& ccL, uint32_t& ccH);

} // namespace Kiln::reference
