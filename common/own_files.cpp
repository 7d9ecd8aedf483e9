/*
 * Keeps a registry of the OwnFiles objects alive in the process, guarded by one mutex: each object
 * adds itself when constructed and takes itself out when destroyed. remove_stale_own_temporaries
 * copies each entry's path function and name kind under the lock, then calls those functions
 * outside it. It groups the resulting names by normalised folder, and an Ending kind adds its
 * ending to every folder under its own that is reached without following links. Each folder then
 * goes to detail::remove_leftovers with a predicate that accepts exact names, endings, and their
 * ".bak" and ".bak.N" copies.
 */
#include "common/own_files.h"

#include "common/file_replace_private.h"
#include "common/platform.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace vesk
{
namespace
{

using Name = std::filesystem::path::string_type;

// What a backup copy's name adds to the file's.
constexpr const char* s_backup_ending = ".bak";

struct Declared
{
  std::mutex mutex;
  std::vector<const OwnFiles*> kinds;
};

Declared& declared()
{
  // Never deleted, so an OwnFiles destroyed late in static destruction still finds the registry
  // alive.
  static Declared* s_declared = new Declared;
  return *s_declared;
}

Name native(const char* text)
{
  return platform::path_from_utf8(text).native();
}

bool ends_with(const Name& name, const Name& end)
{
  return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// The names the files of one folder may have: exact ones, and endings.
struct FolderNames
{
  std::set<Name> exact;
  std::vector<Name> endings;

  bool holds(const Name& name) const
  {
    return exact.count(name) != 0 ||
           std::any_of(endings.begin(), endings.end(), [&name](const Name& end) { return ends_with(name, end); });
  }

  // A declared file's name, that of its backup copy or that of a numbered copy beside the backup.
  bool own(Name name) const
  {
    // Example: "settings.ini.bak.2" loses ".2" because what is left ends in ".bak", then loses
    // ".bak" to match "settings.ini". A name such as "x.2" keeps its digits, and an all-digit name
    // is never cut.
    const Name backup = native(s_backup_ending);
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
      --digits;
    if (digits < name.size() && digits > 0 && name[digits - 1] == '.' && ends_with(name.substr(0, digits - 1), backup))
      name.resize(digits - 1);
    return holds(name) || (ends_with(name, backup) && holds(name.substr(0, name.size() - backup.size())));
  }
};

} // namespace

OwnFiles::OwnFiles(Paths paths, Names names) : m_paths(paths), m_names(names)
{
  std::lock_guard lock(declared().mutex);
  declared().kinds.push_back(this);
}

OwnFiles::~OwnFiles()
{
  std::lock_guard lock(declared().mutex);
  std::vector<const OwnFiles*>& kinds = declared().kinds;
  kinds.erase(std::remove(kinds.begin(), kinds.end(), this), kinds.end());
}

std::filesystem::path backup_path(const std::filesystem::path& path)
{
  std::filesystem::path backup = path;
  backup += platform::path_from_utf8(s_backup_ending);
  return backup;
}

std::filesystem::path numbered_backup_path(const std::filesystem::path& backup, int n)
{
  std::filesystem::path numbered = backup;
  numbered += platform::path_from_utf8(".");
  numbered += platform::path_from_utf8(std::to_string(n));
  return numbered;
}

std::vector<std::filesystem::path> remove_stale_own_temporaries(const OwnFolders& own_folders)
{
  // Copies taken under the lock, so the path functions run without holding the mutex.
  std::vector<std::pair<OwnFiles::Paths, OwnFiles::Names>> kinds;
  {
    std::lock_guard lock(declared().mutex);
    for (const OwnFiles* kind : declared().kinds)
      kinds.emplace_back(kind->paths(), kind->names());
  }
  // One look at each folder, for the names its files may have.
  std::map<std::filesystem::path, FolderNames> folders;
  for (const auto& kind : kinds)
  {
    for (const std::filesystem::path& path : kind.first(own_folders))
    {
      if (!path.is_absolute())
        continue;
      // Normalised so that one folder reached by several kinds, or by the walk below, shares a
      // single map entry.
      const std::filesystem::path folder = path.parent_path().lexically_normal();
      if (kind.second == OwnFiles::Names::Exact)
      {
        folders[folder].exact.insert(path.filename().native());
        continue;
      }
      // The folders under it too; links to folders are not followed.
      folders[folder].endings.push_back(path.filename().native());
      std::error_code ec;
      // An error ends the walk early; the folders already found keep their endings.
      for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      {
        std::error_code entry_ec;
        // A failing is_directory counts as not a folder.
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec))
          folders[it->path().lexically_normal()].endings.push_back(path.filename().native());
      }
    }
  }
  std::vector<std::filesystem::path> removed;
  for (const auto& folder : folders)
  {
    const FolderNames& names = folder.second;
    const std::vector<std::filesystem::path> gone =
        detail::remove_leftovers(folder.first, [&names](const Name& file) { return names.own(file); });
    removed.insert(removed.end(), gone.begin(), gone.end());
  }
  return removed;
}

} // namespace vesk
