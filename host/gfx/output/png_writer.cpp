/*
 * Encodes RGBA8 pixels into a PNG in memory with stb_image_write, with its stdio support off, then
 * hands the whole byte buffer to write_output_file. Because encoding finishes before any file
 * work, a failed encode never touches the path.
 */
#include "host/gfx/output/png_writer.h"

#include "common/output_files.h"
#include "common/platform.h"

#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

namespace vesk
{
namespace
{

// stb's write callback: each chunk it emits is appended to the vector passed as context, so the
// vector ends up holding the complete file.
void append_bytes(void* context, void* data, int size)
{
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

} // namespace

bool write_png(const std::string& path, const std::uint32_t* rgba, std::uint32_t width, std::uint32_t height,
               std::string* reason)
{
  static std::once_flag s_level_once;
  // The compression level is a global of stb; call_once sets it a single time, even when several
  // threads encode at once.
  std::call_once(s_level_once, [] { stbi_write_png_compression_level = 6; });

  // Sides are capped at int max / 4 so that width * 4, the row stride in bytes, still fits the int
  // that stb takes.
  constexpr std::uint32_t max_side = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
  const auto refuse = [reason](const char* why)
  {
    if (reason)
      *reason = why;
    return false;
  };
  // Null pixels and empty or oversized sides are refused before stb sees them; reason receives the
  // message only when it is non-null.
  if (rgba == nullptr || width == 0 || height == 0 || width > max_side || height > max_side)
    return refuse("no image to encode");
  std::vector<unsigned char> encoded;
  const int stride = static_cast<int>(width * 4);
  // Both a zero result and an empty buffer count as a failed encode.
  if (stbi_write_png_to_func(append_bytes, &encoded, static_cast<int>(width), static_cast<int>(height), 4, rgba,
                             stride) == 0 ||
      encoded.empty())
    return refuse("the image could not be encoded");

  // Written whole: a reader never finds half a picture, and a write that fails leaves the path as it was.
  return write_output_file(
      platform::path_from_utf8(path),
      [&encoded](std::FILE* file) { return std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size(); },
      false, reason);
}

} // namespace vesk
