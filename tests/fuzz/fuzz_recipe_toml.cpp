// libFuzzer harness: recipe text through the guarded TOML reader, then every value of the table read back.
#include "common/recipe_toml/recipe_toml.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace
{

void visit(const toml::node& node)
{
  if (const toml::table* table = node.as_table())
  {
    for (const auto& [key, value] : *table)
      visit(value);
  }
  else if (const toml::array* array = node.as_array())
  {
    for (const toml::node& value : *array)
      visit(value);
  }
  else
  {
    (void)node.value_exact<int64_t>();
    (void)node.value<std::string>();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  toml::table table;
  std::string error;
  if (vesk::recipe::parse_toml(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.toml", table, error))
    visit(table);
  return 0;
}
