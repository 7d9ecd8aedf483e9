#pragma once

#include "kiln/base/records/Workload.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Kiln
{
struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct UserConfiguration;

// How the shaders can reproduce a call's blender: simple, or which approximation (0 none, 1, 2).
struct BlenderAnalysis
{
  bool simple = true;
  uint32_t approximation = 0;
};

BlenderAnalysis analyseBlender(uint32_t otherModeL, uint32_t otherModeH);

// The settings of one full sync that decide the render flags.
struct RenderFlagSettings
{
  bool linearFiltering = false;
  uint32_t upscale2D = 0; // 0 original, 1 scaled only, 2 all
  bool scaleLOD = false;
};

// The render flags of one recorded call (bits 0-28; the full sync adds the colour-precision and sample-count bits).
// Tiles are the workload's analysed tiles of the call.
uint32_t renderFlags(const GameCall& call, ProjectionType type, const RenderFlagSettings& settings,
                     const DrawData& data);

// The material block a call starts from: the defaults of its depth mode (decal, without depth, or other).
ExtraParams materialDefaults(uint32_t otherModeL);

// The pair ranges [first, last) that render to RAM draws one after another: a pair that samples an earlier
// pair's output starts a new range. Without copies on the GPU every pair after the first does.
void renderToRAMBatches(std::vector<FramebufferPair>& pairs, uint32_t pairCount, bool copyWithGPU,
                        std::vector<std::pair<uint32_t, uint32_t>>& batches);
} // namespace Kiln
