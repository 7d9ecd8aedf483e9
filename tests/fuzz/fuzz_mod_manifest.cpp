// Any bytes as mod.json: parse the manifest with its option schema, then use the configuration.
#include "libxrt/src/mods/manifest.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  xrt::mods::ModManifest manifest;
  xrt::config::Config config;
  std::string param;
  if (xrt::mods::parse_manifest(manifest, {data, size}, param, &config) != xrt::mods::ModOpenError::Good)
    return 0;
  for (const xrt::config::ConfigOption& option : config.get_schema().options)
    config.set_value(option.id, config.get_default_value(option.id));
  config.refresh_all_dependents();
  config.save_storage().dump(4);
  return 0;
}
