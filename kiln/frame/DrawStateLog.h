// The draw states the game meets. Each pairing of a raster pipeline with a colour target format and sample count is
// noted once: it is added to the list in the renderer's data folder (DrawStateList.h) when the list lacks it, with
// the fixed pipelines' state for its target format and sample count ("library ..."), and
// with KILN_LOG_DRAW_STATES set, the first 300 frames' new ones are written to the standard error as
// "[kiln] draw state frame=N pipeline=uber:SLOT|shader:HASH format=F samples=S".
#pragma once

#include "easel/RenderFormat.h"
#include "kiln/frame/DrawStateList.h"

#include <cstdint>
#include <filesystem>

namespace Kiln::DrawStateLog
{
constexpr uint64_t s_frames = 300;
constexpr const char* ListFileName = "draw-states.txt";

bool enabled();
// Reads the list the data folder holds and keeps new states there from now on; an empty folder keeps none.
void setDataFolder(const std::filesystem::path& folder);
// Waits until every state noted so far is in the list file.
void flush();
// specialised is null for an ubershader pipeline, which uberSlot names.
void note(uint64_t frameNumber, const ShaderDescription* specialised, uint32_t uberSlot, easel::RenderFormat format,
          uint32_t samples);
} // namespace Kiln::DrawStateLog
