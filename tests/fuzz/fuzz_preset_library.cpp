// libFuzzer harness for the preset library reader: any document reads without a crash into each kind of library
// (or fails with an exception), and what was read is written, read back and written again to the same text.
#include "kiln/presets/Presets.h"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace
{
template <class Library> void check(const nlohmann::json& document)
{
  Library library;
  try
  {
    library.fromJson(document);
  }
  catch (const std::exception&)
  {
    // The entries before the fault stay; they must still round-trip.
  }
  nlohmann::json written;
  library.toJson(written);
  const std::string text = written.dump(4);
  Library again;
  again.fromJson(nlohmann::json::parse(text));
  nlohmann::json rewritten;
  again.toJson(rewritten);
  if (rewritten.dump(4) != text)
  {
    std::abort();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  nlohmann::json document;
  try
  {
    in >> document;
  }
  catch (const nlohmann::json::exception&)
  {
    return 0;
  }
  check<Kiln::DrawCallPresetLibrary>(document);
  check<Kiln::MaterialPresetLibrary>(document);
  check<Kiln::ScenePresetLibrary>(document);
  check<Kiln::LightsPresetLibrary>(document);
  return 0;
}
