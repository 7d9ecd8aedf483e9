// Any bytes as a zip archive: open it and read every member under a small cap.
#include "common/zip/zip_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  vesk::zip::OpenError error = vesk::zip::OpenError::None;
  auto archive = vesk::zip::Archive::open_memory({data, size}, error);
  if (!archive)
    return 0;
  std::vector<std::uint8_t> out;
  for (const vesk::zip::Entry& entry : archive->entries())
  {
    archive->read(entry, out, 1u << 20);
    archive->find(entry.name);
  }
  archive->read("mod.json", out, 1u << 20);
  return 0;
}
