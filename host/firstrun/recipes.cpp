/*
 * Finds recipe folders under a resources root that set_resources_root records in a file-level
 * settings object, which must be set before have_recipe_for_class or has_recipe_for can return
 * true. With the check turned off, both functions return true without touching the disk. Text
 * lookups pull the value of a "key = value" line from files such as blob.txt. The overlay parser
 * reads a line-based format of whitespace-separated words into an OverlayRecipe. It stops at the
 * first bad line, then checks each overlay's function list as a whole.
 */
#include "host/firstrun/recipes.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vesk::firstrun
{

namespace
{

// An empty root means that no recipe is ever found unless check_off is set.
struct RecipeSettings
{
  std::filesystem::path root;
  bool check_off = false;
};

RecipeSettings s_settings;

// Words are split on spaces, tabs and CR, and runs of separators produce no empty words. For
// example, "  o  a\r" gives ["o", "a"].
std::vector<std::string_view> split_words(std::string_view line)
{
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size())
  {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
    {
      ++i;
    }
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
    {
      ++i;
    }
    if (i > start)
    {
      words.push_back(line.substr(start, i - start));
    }
  }
  return words;
}

// Whole word as an unsigned number with automatic base (0x hex, leading 0 octal).
bool parse_number(std::string_view word, uint64_t& value)
{
  // Signs are rejected because strtoull would accept "-1" and return it negated as a huge unsigned
  // value. The end-pointer test requires the whole word to parse: "0x10" gives 16, "010" gives 8,
  // and "12z" fails.
  if (word.empty() || word[0] == '-' || word[0] == '+')
  {
    return false;
  }
  const std::string text(word);
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno == ERANGE || end != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
  {
    return false;
  }
  value = parsed;
  return true;
}

bool parse_u32(std::string_view word, uint32_t& value)
{
  uint64_t wide = 0;
  // Values above 32 bits are rejected, so "0x100000000" fails.
  if (!parse_number(word, wide) || wide > 0xFFFFFFFFull)
  {
    return false;
  }
  value = static_cast<uint32_t>(wide);
  return true;
}

bool is_identifier(std::string_view word)
{
  // Letters, digits and underscore are allowed, and a leading digit is not refused.
  if (word.empty())
  {
    return false;
  }
  for (char c : word)
  {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
    {
      return false;
    }
  }
  return true;
}

} // namespace

void set_resources_root(const std::filesystem::path& folder, bool recipe_check_off)
{
  s_settings.root = folder;
  s_settings.check_off = recipe_check_off;
}

const std::filesystem::path& resources_root()
{
  return s_settings.root;
}

std::filesystem::path host_toml_name()
{
  return "vesk3.host.toml";
}

bool recipe_folder_complete(const std::filesystem::path& folder)
{
  std::error_code ec;
  // A filesystem error counts as a missing file. Both overlays.txt and the host TOML must be
  // present.
  return std::filesystem::exists(folder / "overlays.txt", ec) && std::filesystem::exists(folder / host_toml_name(), ec);
}

bool have_recipe_for_class(std::string_view code_class)
{
  if (s_settings.check_off)
  {
    return true;
  }
  if (s_settings.root.empty())
  {
    return false;
  }
  // The folder checked is <root>/classes/<code_class>.
  return recipe_folder_complete(s_settings.root / "classes" / std::string(code_class));
}

bool has_recipe_for(std::string_view code_class, std::string_view short_id)
{
  if (s_settings.check_off)
  {
    return true;
  }
  if (s_settings.root.empty())
  {
    return false;
  }
  const std::filesystem::path folder = s_settings.root / "classes" / std::string(code_class);
  if (!recipe_folder_complete(folder))
  {
    return false;
  }
  // A missing blob.txt reads as empty text, so the lookup finds nothing and the result is false.
  const std::string blob = read_text_file(folder / "blob.txt");
  return !read_recipe_lines(blob, "xxh3." + std::string(short_id)).empty();
}

std::string read_text_file(const std::filesystem::path& path)
{
  // An unreadable file gives the same empty result as an empty one.
  std::ifstream in(path);
  if (!in)
  {
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leading space and tab are stripped, and trailing space, tab and CR. Stripping the trailing CR
// lets CRLF lines compare equal.
std::string trim(std::string_view text)
{
  size_t begin = 0;
  while (begin < text.size() && (text[begin] == ' ' || text[begin] == '\t'))
  {
    ++begin;
  }
  size_t end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
  {
    --end;
  }
  return std::string(text.substr(begin, end - begin));
}

// The first matching line wins. The key is compared after trimming, and the value is the trimmed
// text after the first '='. For example, " xxh3.ab = 12 \r" with key "xxh3.ab" gives "12". Lines
// without '=' are skipped, and an empty value cannot be told apart from a missing key.
std::string read_recipe_lines(std::string_view text, std::string_view key)
{
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
    {
      end = text.size();
    }
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (line.empty() || eq == std::string_view::npos)
    {
      continue;
    }
    if (trim(line.substr(0, eq)) == key)
    {
      return trim(line.substr(eq + 1));
    }
  }
  return {};
}

void recipe_line_error(std::string& error, int line, const char* message)
{
  char text[512];
  // snprintf cuts the message to fit the 512-byte buffer.
  std::snprintf(text, sizeof text, "overlay recipe line %d: %s", line, message);
  error = text;
}

bool parse_overlay_recipe(std::string_view text, OverlayRecipe& recipe, std::string& error)
{
  // The recipe is cleared first, so a failed parse leaves a partial recipe rather than the
  // caller's old one.
  recipe = OverlayRecipe{};
  int line_number = 0;
  size_t pos = 0;
  while (pos < text.size())
  {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
    {
      end = text.size();
    }
    const std::vector<std::string_view> words = split_words(text.substr(pos, end - pos));
    pos = end + 1;
    // Line numbers start at 1 and count blank and comment lines, so they match the file as
    // written.
    ++line_number;
    // Every word from split_words is non-empty, so words[0][0] exists. A line is a comment only
    // when its first word starts with '#'.
    if (words.empty() || words[0][0] == '#')
    {
      continue;
    }
    const std::string_view directive = words[0];
    const size_t args = words.size() - 1;
    if (directive == "f")
    {
      if (recipe.overlays.empty())
      {
        recipe_line_error(error, line_number, "function before any overlay");
        return false;
      }
      OverlayFunction function;
      // The argument count is tested first so that words[1] and words[2] exist before they are
      // parsed.
      if ((args != 2 && args != 3) || !parse_u32(words[1], function.offset) || !parse_u32(words[2], function.size))
      {
        recipe_line_error(error, line_number, "expected: f <offset> <size> [<name>]");
        return false;
      }
      if (args == 3)
      {
        if (!is_identifier(words[3]))
        {
          recipe_line_error(error, line_number, "bad function name");
          return false;
        }
        function.name = words[3];
      }
      // Each f line belongs to the most recent o line.
      recipe.overlays.back().functions.push_back(std::move(function));
    }
    else if (directive == "o")
    {
      if (args != 5 || !is_identifier(words[1]))
      {
        recipe_line_error(error, line_number, "expected: o <name> <code_rom> <size> <reloc_rom> <reloc_size>");
        return false;
      }
      OverlayRecord overlay;
      overlay.name = words[1];
      if (!parse_u32(words[2], overlay.code_rom) || !parse_u32(words[3], overlay.size) ||
          !parse_u32(words[4], overlay.reloc_rom) || !parse_u32(words[5], overlay.reloc_size))
      {
        recipe_line_error(error, line_number, "bad number");
        return false;
      }
      recipe.overlays.push_back(std::move(overlay));
    }
    else if (directive == "vbase" || directive == "stride" || directive == "rom_xxh3")
    {
      uint64_t value = 0;
      if (args != 1 || !parse_number(words[1], value))
      {
        recipe_line_error(error, line_number, "expected one number");
        return false;
      }
      if (directive == "rom_xxh3")
      {
        recipe.rom_xxh3 = value;
      }
      else if (value > 0xFFFFFFFFull)
      {
        recipe_line_error(error, line_number, "number out of range");
        return false;
      }
      else if (directive == "vbase")
      {
        recipe.vbase = static_cast<uint32_t>(value);
      }
      else
      {
        recipe.stride = static_cast<uint32_t>(value);
      }
    }
    else
    {
      recipe_line_error(error, line_number, "unknown directive");
      return false;
    }
  }
  if (recipe.overlays.empty())
  {
    error = "overlay recipe has no overlays";
    return false;
  }
  for (const OverlayRecord& overlay : recipe.overlays)
  {
    uint64_t previous_end = 0;
    for (const OverlayFunction& function : overlay.functions)
    {
      // The end is computed in 64 bits so that an offset near 0xFFFFFFFF plus a size cannot wrap
      // around. In an overlay of size 0x100, a function at 0 of size 0x40 followed by one at 0x3C
      // fails the overlap check, while one at 0x40 of size 0xC0 ends exactly at 0x100 and passes.
      const uint64_t end = static_cast<uint64_t>(function.offset) + function.size;
      if (function.size == 0 || function.offset % 4 != 0 || function.offset < previous_end || end > overlay.size)
      {
        error = "overlay recipe: function list of " + overlay.name + " is not sorted, aligned and inside the blob";
        return false;
      }
      previous_end = end;
    }
  }
  return true;
}

} // namespace vesk::firstrun
