// The one PNG writer of the host: captures, frame dumps and display-list dumps.
#pragma once

#include <cstdint>
#include <string>

namespace vesk
{

// Writes width x height RGBA8 pixels (byte order R, G, B, A, rows top to bottom) as an 8-bit RGBA PNG
// at path (UTF-8). False when the image cannot be encoded or the file cannot be opened, written whole
// or closed; reason (when given) then tells why.
bool write_png(const std::string& path, const std::uint32_t* rgba, std::uint32_t width, std::uint32_t height,
               std::string* reason = nullptr);

} // namespace vesk
