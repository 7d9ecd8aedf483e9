// Any bytes as mods.json and as a mod's option file: read both through the real file readers.
#include "libxrt/src/mods/config.h"
#include "libxrt/src/mods/registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace
{

std::filesystem::path folder()
{
  // Built once per process; the process id in the name keeps parallel jobs apart.
  static const std::filesystem::path s_folder = []
  {
    // Memory-backed when there is one: every input is written twice.
    const std::filesystem::path shm = "/dev/shm";
    auto path = (std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) /
                ("vesk-fuzz-mod-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path / "mod_config");
    // Option files are stored under the mod_config subfolder created above.
    xrt::config::set_storage_environment({path, path / "mod_config", {0, 2, 0, ""}});
    return path;
  }();
  return s_folder;
}

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(data, 1, size, file);
  std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::filesystem::path base = folder();
  // The same bytes serve both as mods.json and as the mod's option file below.
  write(base / "mods.json", data, size);
  std::string mode;
  std::unordered_set<std::string> enabled;
  std::vector<std::string> order;
  xrt::mods::read_mods_config(base / "mods.json", mode, enabled, order);

  // Named after the id "m" that the config is given and that parse_mod_config_storage is asked to
  // read.
  write(base / "mod_config" / "m.json", data, size);
  xrt::config::Config config;
  config.set_id("m");
  // One option of each kind (enum, number, string, bool) gives stored values of every type a
  // schema to be checked against; the number options range from 0 to 10.
  config.add_enum_option("e", "E", "", {{0, "A", "A"}, {1, "B", "B"}}, 0, false);
  config.add_number_option("n", "N", "", 0, 10, 1, 0, false, 1, false);
  config.add_number_option("p", "P", "", 0, 10, 1, 2, false, 1, false);
  config.add_string_option("s", "S", "", "", false);
  config.add_bool_option("b", "B", "", false, false);
  // The hide rule gives the loaded values a dependent rule between options "b" and "e".
  config.add_hide_rule("b", "e", {std::uint32_t{1}});
  xrt::mods::parse_mod_config_storage("m", config);
  // Writes out whatever the load left in the config; the text itself is not kept.
  config.save_storage().dump(4);
  return 0;
}
