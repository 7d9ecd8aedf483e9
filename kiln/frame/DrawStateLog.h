// The draw states the first frames meet, for choosing what to prepare ahead: with KILN_LOG_DRAW_STATES set, each new
// pairing of a raster pipeline with a colour target format and sample count in the first 300 frames is written once
// to the standard error as "[kiln] draw state frame=N pipeline=uber:SLOT|shader:HASH format=F samples=S".
// The warm-up adds "[kiln] warm-up draw pipeline=uber:SLOT|shader took T ms" for each of its draws.
#pragma once

#include "easel/RenderFormat.h"

#include <cstdint>

namespace Kiln::DrawStateLog
{
constexpr uint64_t s_frames = 300;

bool enabled();
// shaderHash is 0 for an ubershader pipeline, which uberSlot names.
void note(uint64_t frameNumber, uint64_t shaderHash, uint32_t uberSlot, easel::RenderFormat format, uint32_t samples);
} // namespace Kiln::DrawStateLog
