// The one TOML reader of the recipe files (vesk3.host.toml, vesk3.host.syms.toml, vesk3.aspMain.toml). Include
// toml++ only through this header.
//
// toml++ 3.3 asserts, or runs into undefined behaviour where its build drops the asserts, on some malformed texts.
// It is compiled here header-only with its internal checks kept: a failed check throws and the text is reported as
// malformed. Non-ASCII text reaches code that is unreachable only by assumption, so recipes are checked first:
// plain ASCII without control characters (tab and line breaks aside).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::recipe
{
[[noreturn]] void toml_check_failed(const char* check);
}

#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::vesk::recipe::toml_check_failed(#expr))
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

namespace vesk::recipe
{

// False with "<source>:<line>:<column>: <reason>" (or "<source>: <reason>" without a position) in error.
bool parse_toml(std::string_view text, const std::string& source, toml::table& table, std::string& error);

// Reads the file and parses it as above; the file's path is the source of the messages.
bool parse_toml_file(const std::filesystem::path& path, toml::table& table, std::string& error);

} // namespace vesk::recipe
