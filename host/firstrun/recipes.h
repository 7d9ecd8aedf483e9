// Recipes in the resources folder: where they live, blob.txt lookups and the overlay recipe parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk
{
struct VersionInfo;
}

namespace vesk::firstrun
{

struct OverlayFunction
{
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string name;
};

struct OverlayRecord
{
  std::string name;
  uint32_t code_rom = 0;
  uint32_t size = 0;
  uint32_t reloc_rom = 0;
  uint32_t reloc_size = 0;
  std::vector<OverlayFunction> functions;
};

struct OverlayRecipe
{
  uint32_t vbase = 0x80C00000;
  uint32_t stride = 0x80000;
  uint64_t rom_xxh3 = 0;
  std::vector<OverlayRecord> overlays;
};

void set_resources_root(const std::filesystem::path& folder, bool recipe_check_off);
const std::filesystem::path& resources_root();

std::filesystem::path host_toml_name();
bool recipe_folder_complete(const std::filesystem::path& folder);
bool have_recipe_for_class(std::string_view code_class);
// Same test from the two fields it needs, for callers without a version record.
bool has_recipe_for(std::string_view code_class, std::string_view short_id);

std::string read_text_file(const std::filesystem::path& path);
std::string read_recipe_lines(std::string_view text, std::string_view key);
std::string trim(std::string_view text);

bool parse_overlay_recipe(std::string_view text, OverlayRecipe& recipe, std::string& error);
void recipe_line_error(std::string& error, int line, const char* message);

} // namespace vesk::firstrun
