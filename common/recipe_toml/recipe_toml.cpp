#include "common/recipe_toml/recipe_toml.h"

#include "common/platform.h"
#include "common/regular_files.h"

#include <cstdint>
#include <fmt/format.h>
#include <stdexcept>
#include <vector>

namespace vesk::recipe
{
namespace
{

// A failed internal check of the TOML library.
class CheckFailed : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// The first fault of the text that the TOML library must not see, with its 1-based line and column.
struct Fault
{
  size_t line = 0;
  size_t column = 0;
  const char* reason = nullptr;
};

Fault find_fault(std::string_view text)
{
  size_t line_start = 0;
  size_t line = 1;
  for (size_t i = 0; i < text.size(); i++)
  {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto at = [&](const char* reason) { return Fault{line, i - line_start + 1, reason}; };
    if (c >= 0x80)
      return at("recipes are ASCII text: this byte is not");
    if (c == '\n')
    {
      line++;
      line_start = i + 1;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return at("control character");
  }
  return {};
}

} // namespace

void toml_check_failed(const char* check)
{
  throw CheckFailed(check);
}

bool parse_toml(std::string_view text, const std::string& source, toml::table& table, std::string& error)
{
  const Fault fault = find_fault(text);
  if (fault.reason)
  {
    error = fmt::format("{}:{}:{}: {}", source, fault.line, fault.column, fault.reason);
    return false;
  }
  try
  {
    table = toml::parse(text, source);
    return true;
  }
  catch (const toml::parse_error& e)
  {
    error = fmt::format("{}:{}:{}: {}", source, e.source().begin.line, e.source().begin.column, e.description());
    return false;
  }
  catch (const CheckFailed& e)
  {
    error = fmt::format("{}: malformed TOML (the reader's check \"{}\" failed)", source, e.what());
    return false;
  }
}

bool parse_toml_file(const std::filesystem::path& path, toml::table& table, std::string& error)
{
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes))
  {
    error = fmt::format("{}: cannot read the file", platform::path_to_utf8(path));
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return parse_toml(text, platform::path_to_utf8(path), table, error);
}

} // namespace vesk::recipe
