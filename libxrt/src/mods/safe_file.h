// Checked replacement of a small file with a ".bak" copy of the previous one, and the matching
// JSON reader that falls back to that copy.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace xrt::mods
{

// Writes text to path + ".temp" (flushed, synced and closed, each step checked), copies an existing
// path over path + ".bak", then renames the temporary file over path. Any failure removes the
// temporary file, replaces nothing and returns false. An existing path that could not be read (over the
// small-file bound, or no JSON) is not copied but moved to path + ".bad" (".bad2", ...) in the replace, with a line
// saying so. A write that fails is named on standard error with its reason ("PATH: not saved (REASON)").
bool write_replacing(const std::filesystem::path& path, std::string_view text);

// The first JSON value of path, else of path + ".bak"; nothing when neither opens and parses. A file over the
// small-file bound is not read; one that is, as one that holds no JSON, is named on standard error.
std::optional<nlohmann::json> read_json_with_backup(const std::filesystem::path& path);

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

} // namespace xrt::mods
