// The writer and the checker of the mod files' kill loop (scripts/mods-kill-loop.sh).
//   mods_write_loop write <folder>: opens one mod with an option and rewrites mods.json and the mod's
//     option file through the registry's save thread, without end, until it is killed.
//   mods_write_loop check <folder>: exit 0 when both files exist and each parses as a complete file of
//     its kind (the files themselves, not their backups).
#include "libxrt/src/mods/registry.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

namespace
{

namespace fs = std::filesystem;

int write_loop(const fs::path& folder)
{
  fs::create_directories(folder / "mods" / "sample");
  fs::create_directories(folder / "mod_config");
  std::ofstream(folder / "mods" / "sample" / "mod.json")
      << R"({"game_id":"game","id":"sample","display_name":"Sample","version":"1.0.0","authors":[],)"
         R"("minimum_xrt_version":"0.1.0","config_schema":{"options":[{"id":"text","name":"Text","type":"String"}]}})";
  xrt::config::set_storage_environment({folder, folder / "mod_config", {0, 2, 0, ""}});
  xrt::mods::ModRegistry registry(std::chrono::microseconds(1));
  registry.register_game("game");
  registry.set_paths(folder / "mods.json", folder / "mod_config");
  registry.scan_mod_folder(folder / "mods");
  registry.load_mods_config();
  std::printf("writing\n");
  std::fflush(stdout);
  // Files of changing length, large enough that a kill often lands inside a write.
  for (std::size_t round = 0;; ++round)
  {
    const std::string text(1000 + (round * 7919) % 200000, static_cast<char>('a' + round % 26));
    registry.set_mod_config_value(0, "text", xrt::config::ConfigValue(text));
    registry.set_latest_game_mode(text);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool complete(const fs::path& path, const char* key)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    std::fprintf(stderr, "missing: %s\n", path.c_str());
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains(key))
  {
    std::fprintf(stderr, "damaged (%zu bytes): %s\n", text.size(), path.c_str());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && std::string(argv[1]) == "write")
    return write_loop(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "check")
  {
    const fs::path folder = argv[2];
    const bool list = complete(folder / "mods.json", "mod_order");
    const bool config = complete(folder / "mod_config" / "sample.json", "storage");
    return list && config ? 0 : 1;
  }
  std::fprintf(stderr, "usage: mods_write_loop write|check <folder>\n");
  return 2;
}
