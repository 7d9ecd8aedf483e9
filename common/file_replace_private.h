// The removal of killed writes' temporary files, which the sweep of the program's own files shares.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace vesk::detail
{

// Removes the regular files of folder (never links) named as temporary_name names a temporary file of a file whose
// name own takes, whose process has ended, or is this one and no longer writes them. Returns the names removed.
std::vector<std::filesystem::path>
remove_leftovers(const std::filesystem::path& folder,
                 const std::function<bool(const std::filesystem::path::string_type& file)>& own);

} // namespace vesk::detail
