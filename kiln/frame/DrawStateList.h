// The draw states the renderer has met, one text line each, kept in its data folder ("draw-states.txt") so that a
// later start can have the driver compile them before the game draws:
//   "uber SLOT COLOR SAMPLES"                      an ubershader pipeline (slot 0 to 11; 8 to 11 read the target)
//   "shader CCL CCH OML OMH FLAGS COLOR SAMPLES"   a specialised shader, its description's words in hex (whether it
//                                                  reads the target follows from them and the device)
//   "library COLOR SAMPLES"                        the renderer's fixed pipelines (vertex passes, texture decoding,
//                                                  copies, the video interface) beside targets of that kind
// COLOR is "rgba8" or "rgba16", SAMPLES 1, 2, 4 or 8. Lines that do not read so are skipped.
#pragma once

#include "kiln/shaders/ShaderDescription.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kiln
{

enum class DrawStateKind
{
  Ubershader,
  Specialised,
  Library,
};

struct DrawState
{
  DrawStateKind kind = DrawStateKind::Ubershader;
  // The ubershader pipeline's slot, or the specialised shader's description; unused otherwise.
  uint32_t uberSlot = 0;
  ShaderDescription description;
  bool highColor = false;
  uint32_t sampleCount = 1;

  bool operator==(const DrawState&) const = default;
};

std::optional<DrawState> parseDrawState(std::string_view line);
std::string formatDrawState(const DrawState& state);

// The file's states, each once, in file order; none when it cannot be read.
std::vector<DrawState> readDrawStateList(const std::filesystem::path& path);

} // namespace Kiln
