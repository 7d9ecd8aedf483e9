/*
 * Reads the host recipe and the symbol file from TOML into a HostRecipe and a list of
 * SymbolSection. Each field is checked as it is read, and reading stops at the first bad one with
 * a message naming its place, such as "[[hook]] 2 kind" or "section <name> relocation 3 vram".
 * read_u32 and read_text do the per-field checks for both readers, and reloc_type maps relocation
 * names to type numbers. Relocation and function addresses must lie inside their section and on
 * word boundaries.
 */
#include "V64Orevad/program/game_recipe.h"

#include "common/platform.h"
#include "common/recipe_toml/recipe_toml.h"

#include <array>
#include <fmt/format.h>
#include <limits>
#include <optional>

namespace V64Orevad::program
{
namespace
{

// Index k of a name becomes HookKind k, so the order must follow the enumerators; the
// static_assert checks only the count.
constexpr std::array<const char*, static_cast<size_t>(HookKind::Count)> s_kind_names = {"observe", "decline", "replace",
                                                                                        "answer"};
static_assert(s_kind_names.size() == static_cast<size_t>(HookKind::Count));

// A 32-bit unsigned field; TOML integers are 64-bit signed.
bool read_u32(const toml::node_view<const toml::node>& node, const std::string& what, uint32_t& out, std::string& error)
{
  // value_exact yields nothing for a missing node or a non-integer, so both get the same message.
  // The range is 0 to 0xFFFFFFFF: -1 and 0x100000000 are rejected.
  const std::optional<int64_t> value = node.value_exact<int64_t>();
  if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max())
  {
    error = fmt::format("{} is missing or not a 32-bit unsigned integer", what);
    return false;
  }
  out = static_cast<uint32_t>(*value);
  return true;
}

bool read_text(const toml::node_view<const toml::node>& node, const std::string& what, std::string& out,
               std::string& error)
{
  const std::optional<std::string> value = node.value<std::string>();
  // An empty string counts as missing, so every text read here is non-empty.
  if (!value || value->empty())
  {
    error = fmt::format("{} is missing or not a text", what);
    return false;
  }
  out = *value;
  return true;
}

// Unknown names return false and leave type unchanged.
bool reloc_type(const std::string& name, uint8_t& type)
{
  static constexpr std::pair<const char*, uint8_t> s_types[] = {
      {"R_MIPS_32", 2}, {"R_MIPS_26", 4}, {"R_MIPS_HI16", 5}, {"R_MIPS_LO16", 6}};
  for (const auto& [text, value] : s_types)
  {
    if (name == text)
    {
      type = value;
      return true;
    }
  }
  return false;
}

} // namespace

bool read_host_recipe(const std::filesystem::path& path, HostRecipe& recipe, std::string& error)
{
  // Reset first, so nothing from an earlier use of recipe survives.
  recipe = HostRecipe{};
  toml::table table;
  if (!vesk::recipe::parse_toml_file(path, table, error))
    return false;
  const toml::node_view<const toml::node> root{static_cast<const toml::node&>(table)};
  // The paths below are kept as written; main joins them to this folder.
  recipe.folder = path.parent_path();
  std::string text;
  if (!read_text(root["input"]["code_blob"], "[input] code_blob", text, error))
    return false;
  recipe.code_blob = text;
  if (!read_text(root["input"]["symbols"], "[input] symbols", text, error))
    return false;
  recipe.symbols = text;
  // overlay_table is optional, but when present it must be a non-empty text.
  if (root["input"]["overlay_table"])
  {
    if (!read_text(root["input"]["overlay_table"], "[input] overlay_table", text, error))
      return false;
    recipe.overlay_table = text;
  }
  if (!read_text(root["output"]["folder"], "[output] folder", text, error))
    return false;
  recipe.output_folder = text;
  if (!read_u32(root["game"]["entry"], "[game] entry", recipe.entry, error))
    return false;
  // game_entry is optional and stays 0 when absent.
  if (root["game"]["game_entry"] &&
      !read_u32(root["game"]["game_entry"], "[game] game_entry", recipe.game_entry, error))
    return false;

  // An absent bind list means nothing is bound; a present value that is not a list is an error.
  if (const toml::array* bind = root["bind"]["functions"].as_array())
  {
    for (const toml::node& node : *bind)
    {
      const std::optional<std::string> name = node.value<std::string>();
      if (!name || name->empty())
      {
        error = "[bind] functions holds an entry that is not a name";
        return false;
      }
      recipe.bind.push_back(*name);
    }
  }
  else if (root["bind"]["functions"])
  {
    error = "[bind] functions is not a list";
    return false;
  }

  if (const toml::array* hooks = root["hook"].as_array())
  {
    for (size_t i = 0; i < hooks->size(); i++)
    {
      // An entry that is not a table yields empty lookups, so it fails at its function field.
      const toml::node_view<const toml::node> hook{hooks->get(i)};
      const std::string where = fmt::format("[[hook]] {}", i + 1);
      HookBinding binding;
      if (!read_text(hook["function"], where + " function", binding.function, error) ||
          !read_text(hook["host"], where + " host", binding.host, error) ||
          !read_text(hook["kind"], where + " kind", text, error))
        return false;
      bool known = false;
      // There is no break, but the names differ, so at most one matches.
      for (size_t k = 0; k < s_kind_names.size(); k++)
      {
        if (text == s_kind_names[k])
        {
          binding.kind = static_cast<HookKind>(k);
          known = true;
        }
      }
      if (!known)
      {
        error = fmt::format("{}: unknown kind \"{}\" (observe, decline, replace or answer)", where, text);
        return false;
      }
      if (hook["argument"])
      {
        const std::optional<int64_t> argument = hook["argument"].value_exact<int64_t>();
        // Accepts the int32_t minimum through the uint32_t maximum. -1 and 0xFFFFFFFF both pass,
        // and replaced_function_text turns both into the same r6 value because it keeps only the
        // low 32 bits.
        if (!argument || *argument < std::numeric_limits<int32_t>::min() ||
            *argument > std::numeric_limits<uint32_t>::max())
        {
          error = fmt::format("{}: argument is not a 32-bit integer", where);
          return false;
        }
        binding.has_argument = true;
        binding.argument = *argument;
      }
      recipe.hooks.push_back(std::move(binding));
    }
  }
  else if (root["hook"])
  {
    error = "hook is not a list of [[hook]] tables";
    return false;
  }
  return true;
}

bool read_symbols(const std::filesystem::path& path, std::vector<SymbolSection>& sections, std::string& error)
{
  // Cleared first; on failure it keeps the sections read before the bad one.
  sections.clear();
  toml::table table;
  if (!vesk::recipe::parse_toml_file(path, table, error))
    return false;
  const toml::array* list = table["section"].as_array();
  if (!list)
  {
    error = fmt::format("{} has no [[section]] tables", vesk::platform::path_to_utf8(path));
    return false;
  }
  for (size_t i = 0; i < list->size(); i++)
  {
    const toml::node_view<const toml::node> node{list->get(i)};
    SymbolSection section;
    std::string where = fmt::format("section {}", i + 1);
    if (!read_text(node["name"], where + " name", section.name, error))
      return false;
    where = fmt::format("section {}", section.name);
    if (!read_u32(node["rom"], where + " rom", section.rom, error) ||
        !read_u32(node["vram"], where + " vram", section.vram, error) ||
        !read_u32(node["size"], where + " size", section.size, error))
      return false;
    // Summed in 64 bits so the check cannot wrap: vram 0xFFFFF000 with size 0x1000 ends exactly at
    // 0x100000000 and passes, while size 0x1004 fails.
    if (uint64_t{section.vram} + section.size > 0x100000000ull)
    {
      error = fmt::format("{} runs past the end of the address space", where);
      return false;
    }
    // A relocs or functions key that is not a list is passed over like a missing one.
    if (const toml::array* relocs = node["relocs"].as_array())
    {
      for (size_t r = 0; r < relocs->size(); r++)
      {
        const toml::node_view<const toml::node> entry{relocs->get(r)};
        const std::string reloc_where = fmt::format("{} relocation {}", where, r + 1);
        SymbolReloc reloc;
        std::string type;
        if (!read_text(entry["type"], reloc_where + " type", type, error) ||
            !read_u32(entry["vram"], reloc_where + " vram", reloc.vram, error) ||
            !read_u32(entry["target_vram"], reloc_where + " target_vram", reloc.target_vram, error))
          return false;
        if (!reloc_type(type, reloc.type))
        {
          error = fmt::format("{}: unknown type \"{}\"", reloc_where, type);
          return false;
        }
        // The first test keeps the subtraction from wrapping. Example: for vram 0x80000000 and
        // size 0x100, 0x800000FC passes while 0x80000100 and 0x80000002 fail. target_vram is not
        // checked.
        if (reloc.vram < section.vram || reloc.vram - section.vram >= section.size || (reloc.vram & 3) != 0)
        {
          error = fmt::format("{}: 0x{:08X} is not a word of the section", reloc_where, reloc.vram);
          return false;
        }
        section.relocs.push_back(reloc);
      }
    }
    if (const toml::array* functions = node["functions"].as_array())
    {
      for (size_t f = 0; f < functions->size(); f++)
      {
        const toml::node_view<const toml::node> entry{functions->get(f)};
        const std::string function_where = fmt::format("{} function {}", where, f + 1);
        SymbolFunction function;
        if (!read_text(entry["name"], function_where + " name", function.name, error) ||
            !read_u32(entry["vram"], function_where + " vram", function.vram, error) ||
            !read_u32(entry["size"], function_where + " size", function.size, error))
          return false;
        // The clauses run in order so no subtraction wraps: once the offset is known to be at most
        // the section size, size minus offset is the room left. Example: for size 0x100, offset
        // 0xF0 allows a size up to 0x10, and 0x14 fails. An offset equal to the size passes only
        // for size 0.
        if (function.vram < section.vram || function.vram - section.vram > section.size ||
            function.size > section.size - (function.vram - section.vram) || (function.vram & 3) != 0 ||
            (function.size & 3) != 0)
        {
          error = fmt::format("{} ({} at 0x{:08X}, size 0x{:X}) does not lie inside its section", function_where,
                              function.name, function.vram, function.size);
          return false;
        }
        section.functions.push_back(std::move(function));
      }
    }
    sections.push_back(std::move(section));
  }
  return true;
}

} // namespace V64Orevad::program
