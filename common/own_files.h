// The files this program writes in its folders. Each writer declares its files once, with an OwnFiles object at
// namespace scope beside the path function that names them, computed from the folders it is given; the start removes
// what killed writes of the declared files left (remove_stale_own_temporaries), and nothing of anyone else's.
#pragma once

#include <filesystem>
#include <vector>

namespace vesk
{

// The folders the program writes its files in.
struct OwnFolders
{
  std::filesystem::path settings;      // the settings folder
  std::filesystem::path saves;         // the Controller Pak's folder (--save-dir)
  std::filesystem::path renderer_data; // the renderer's data folder; empty when it has none
};

class OwnFiles
{
public:
  // What the paths name.
  enum class Names
  {
    Exact,  // the files at the paths
    Ending, // the files in each path's folder, and in the folders under it, whose names end in the path's name
  };
  // The files in the folders; a path that is not absolute (on a folder not given) is passed over.
  using Paths = std::vector<std::filesystem::path> (*)(const OwnFolders& folders);

  explicit OwnFiles(Paths paths, Names names = Names::Exact);
  ~OwnFiles();
  OwnFiles(const OwnFiles&) = delete;
  OwnFiles& operator=(const OwnFiles&) = delete;

  Paths paths() const { return m_paths; }
  Names names() const { return m_names; }

private:
  Paths m_paths;
  Names m_names;
};

// The backup copy of a file: path + ".bak". The backup copies of the program's own files are its own too, and so are
// their numbered copies.
std::filesystem::path backup_path(const std::filesystem::path& path);
// A numbered copy beside a backup copy, which keeps another text than the backup: backup + "." + n (n from 1).
std::filesystem::path numbered_backup_path(const std::filesystem::path& backup, int n);

// Removes the temporary files that writes of the declared files, of their backup copies and of the numbered ones left
// when their process was killed between the write and the rename, as remove_stale_temporaries does: only names in
// temporary_name's form whose process has ended (or is this one and no longer writes them), never a link. Returns the
// names removed.
std::vector<std::filesystem::path> remove_stale_own_temporaries(const OwnFolders& folders);

} // namespace vesk
