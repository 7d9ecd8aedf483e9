/*
 * Gives texture packs one read interface over either a folder or a zip archive, with paths
 * relative to the pack root. Both kinds check paths with isPackRelativePath, try the exact name
 * first and then fall back to a lower-cased name map. FileSystemDirectory walks the folder with
 * std::filesystem and builds its folded map lazily under a mutex on the first lookup that misses.
 * FileSystemZip maps the archive once in open, indexes the accepted members, and then answers
 * every call from those maps and the mapped bytes. Iteration goes through FileSystemIterator,
 * which holds a shared implementation: a recursive folder walk or a position in the zip path map.
 */
#include "kiln/textures/FileSystem.h"

#include "common/platform.h"
#include "common/regular_files.h"
#include "common/zip/zip_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace Kiln
{
namespace
{
// Errors that mean the entry is not there.
bool isAbsence(const std::error_code& error)
{
  // Overlong or malformed names count as "not there", so such lookups report a missing file
  // instead of throwing.
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::filename_too_long || error == std::errc::invalid_argument;
}

// Takes the string by value and returns it changed, so "tex\\a.png" becomes "tex/a.png".
std::string withForwardSlashes(std::string path)
{
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// A default-constructed instance has no walk and serves as the end sentinel that every end() call
// shares.
class DirectoryIterator final : public FileSystemIteratorImplementation
{
public:
  DirectoryIterator() = default;

  // The recursive_directory_iterator constructor used here throws filesystem_error when the base
  // folder cannot be opened; skipToFile makes the first value a regular file.
  explicit DirectoryIterator(const std::filesystem::path& baseFolder)
      : m_walk(std::make_shared<std::filesystem::recursive_directory_iterator>(baseFolder)), m_baseFolder(baseFolder)
  {
    skipToFile();
  }

  // The relative string is built once per position and cached until increment clears the flag.
  const std::string& value() override
  {
    if (!m_cached)
    {
      // With base "/packs/a" and entry "/packs/a/tex/x.png", the value is "tex/x.png".
      const std::filesystem::path relative = (*m_walk)->path().lexically_relative(m_baseFolder);
      m_value = withForwardSlashes(vesk::platform::path_to_utf8(relative.generic_u8string()));
      m_cached = true;
    }
    return m_value;
  }

  void increment() override
  {
    m_cached = false;
    // This operator++ overload takes no error_code, so a failure to read a subfolder throws
    // filesystem_error.
    ++(*m_walk);
    skipToFile();
  }

  // Any two finished walks compare equal, which is how a loop meets end(); unfinished walks are
  // equal only when they share the same walk object, so two separate begin() calls never compare
  // equal.
  bool equals(const FileSystemIteratorImplementation& other) const override
  {
    const auto* directory = dynamic_cast<const DirectoryIterator*>(&other);
    if (directory == nullptr)
    {
      return false;
    }
    const bool atEnd = atWalkEnd();
    const bool otherAtEnd = directory->atWalkEnd();
    if (atEnd || otherAtEnd)
    {
      return atEnd == otherAtEnd;
    }
    return m_walk == directory->m_walk;
  }

private:
  // A null walk covers the default-constructed end sentinel.
  bool atWalkEnd() const { return m_walk == nullptr || *m_walk == std::filesystem::recursive_directory_iterator(); }

  // Advances past folders and other non-regular entries; is_regular_file follows links, so a link
  // to a file counts. A broken link or an entry removed mid-walk reports an absence error and is
  // skipped, while any other error throws.
  void skipToFile()
  {
    while (!atWalkEnd())
    {
      std::error_code error;
      const bool regular = (*m_walk)->is_regular_file(error);
      if (error && !isAbsence(error))
      {
        throw std::filesystem::filesystem_error("status", (*m_walk)->path(), error);
      }
      if (regular)
      {
        return;
      }
      ++(*m_walk);
    }
  }

  std::shared_ptr<std::filesystem::recursive_directory_iterator> m_walk;
  std::filesystem::path m_baseFolder;
  std::string m_value;
  bool m_cached = false;
};

// Walks m_pathMap in unordered_map order; its end is the cend() iterator stored by open.
class ZipIterator final : public FileSystemIteratorImplementation
{
public:
  explicit ZipIterator(FileSystemZip::PathMap::const_iterator position) : m_position(position) {}

  const std::string& value() override { return m_position->first; }
  void increment() override { ++m_position; }
  bool equals(const FileSystemIteratorImplementation& other) const override
  {
    const auto* zip = dynamic_cast<const ZipIterator*>(&other);
    return zip != nullptr && zip->m_position == m_position;
  }

private:
  FileSystemZip::PathMap::const_iterator m_position;
};
} // namespace

// Only 'A' to 'Z' change, so the bytes of multi-byte UTF-8 letters stay as they are and "Ä.png"
// does not fold.
std::string toLowerASCII(std::string text)
{
  for (char& c : text)
  {
    if (c >= 'A' && c <= 'Z')
    {
      c = char(c - 'A' + 'a');
    }
  }
  return text;
}

// "" is false, as are "/a", "\\a", "C:a" and any path holding a NUL; "a/../b" is false, but
// "a/..b" is true because only a whole ".." element is refused.
bool isPackRelativePath(const std::string& path)
{
  if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find(':') != std::string::npos ||
      path.find('\0') != std::string::npos)
  {
    return false;
  }
  size_t start = 0;
  // The loop uses <= so the element after a final separator is also checked. For "a/..", the first
  // element is "a" (start 0, separator 1); then start 2 finds no separator, so the element is
  // "..", which returns false; start becomes size+1 and the loop ends.
  while (start <= path.size())
  {
    size_t separator = path.find_first_of("/\\", start);
    if (separator == std::string::npos)
    {
      separator = path.size();
    }
    // compare returns 0 only when the element is exactly two characters long and equal to "..".
    if (path.compare(start, separator - start, "..") == 0)
    {
      return false;
    }
    start = separator + 1;
  }
  return true;
}

// The end implementation is built once and shared by every end() call.
FileSystemDirectory::FileSystemDirectory(std::filesystem::path baseFolder)
    : m_baseFolder(std::move(baseFolder)), m_endImplementation(std::make_shared<DirectoryIterator>())
{
}

FileSystemIterator FileSystemDirectory::begin()
{
  return FileSystemIterator(std::make_shared<DirectoryIterator>(m_baseFolder));
}

FileSystemIterator FileSystemDirectory::end()
{
  return FileSystemIterator(m_endImplementation);
}

std::filesystem::path FileSystemDirectory::find(const std::string& path) const
{
  if (!isPackRelativePath(path))
  {
    return {};
  }
  const std::filesystem::path relative = vesk::platform::path_from_utf8(withForwardSlashes(path));
  std::error_code error;
  // The exact spelling is tried first, so a pack that matches case never triggers the folder walk
  // below.
  std::filesystem::path exact = m_baseFolder / relative;
  if (std::filesystem::exists(exact, error))
  {
    return exact;
  }
  if (error && !isAbsence(error))
  {
    throw std::filesystem::filesystem_error("exists", exact, error);
  }
  // Packs made on systems that ignore letter case may name files in another case.
  std::lock_guard lock(m_foldedMutex);
  // The map is built once, by the first lookup that misses, and reflects the folder at that time.
  // The mutex covers both the build and the lookup because several threads may call this at once.
  // The walk stops at its first error.
  if (m_foldedPaths == nullptr)
  {
    m_foldedPaths = std::make_unique<std::unordered_map<std::string, std::string>>();
    std::filesystem::recursive_directory_iterator walk(m_baseFolder, error);
    for (std::filesystem::recursive_directory_iterator last; !error && walk != last; walk.increment(error))
    {
      const std::string stored =
          vesk::platform::path_to_utf8(walk->path().lexically_relative(m_baseFolder).generic_u8string());
      // emplace keeps the first spelling met, so if both "A.png" and "a.png" exist, the walk order
      // decides which one wins.
      m_foldedPaths->emplace(toLowerASCII(stored), stored);
    }
  }
  // The keys come from generic_u8string and use '/', so the query is converted to forward slashes
  // before it is lower-cased.
  const auto found = m_foldedPaths->find(toLowerASCII(withForwardSlashes(path)));
  return found == m_foldedPaths->end() ? std::filesystem::path()
                                       : m_baseFolder / vesk::platform::path_from_utf8(found->second);
}

// Only filesystem_error is swallowed; other exceptions still propagate.
std::filesystem::path FileSystemDirectory::findOrNothing(const std::string& path) const
{
  try
  {
    return find(path);
  }
  catch (const std::filesystem::filesystem_error&)
  {
    return {};
  }
}

bool FileSystemDirectory::load(const std::string& path, uint8_t* buffer, uint64_t bufferSize) const
{
  const std::filesystem::path file = findOrNothing(path);
  if (file.empty())
  {
    return false;
  }
  // The fclose deleter closes the stream on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(vesk::open_regular_file(file, "rb"), &std::fclose);
  if (stream == nullptr)
  {
    return false;
  }
  // A file that ended before the buffer was full changed since its size was taken.
  return std::fread(buffer, 1, size_t(bufferSize), stream.get()) == bufferSize;
}

uint64_t FileSystemDirectory::getSize(const std::string& path) const
{
  const std::filesystem::path file = findOrNothing(path);
  if (file.empty())
  {
    return 0;
  }
  // A FIFO, device or folder throws here instead of being opened, so a read never blocks on it.
  if (vesk::check_regular_file(file) == vesk::FileCheck::NotRegular)
  {
    throw std::runtime_error(vesk::not_regular_file_text);
  }
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(file, error);
  // For the 512 MiB limit, MaxFileSize >> 20 puts 512 in the message. A size query that fails
  // returns 0, as if the file were absent.
  if (!error && size > MaxFileSize)
  {
    throw std::runtime_error("larger than " + std::to_string(MaxFileSize >> 20) + " MiB");
  }
  return error ? 0 : size;
}

bool FileSystemDirectory::exists(const std::string& path) const
{
  // Unlike load and getSize, this uses find directly, so errors other than absence reach the
  // caller.
  return !path.empty() && !find(path).empty();
}

// Links are resolved on both sides, so a base of "/p" and a file at "/p/Tex/A.png" give
// "Tex/A.png". A target outside the pack gives a path beginning with "..", which is refused, and
// "." means the path named the base itself.
std::string FileSystemDirectory::makeCanonical(const std::string& path) const
{
  const std::filesystem::path file = findOrNothing(path);
  if (file.empty())
  {
    return {};
  }
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(file, error);
  if (error)
  {
    return {};
  }
  const std::filesystem::path base = std::filesystem::weakly_canonical(m_baseFolder, error);
  if (error)
  {
    return {};
  }
  const std::filesystem::path relative = canonical.lexically_relative(base);
  const std::string result = vesk::platform::path_to_utf8(relative.generic_u8string());
  // A link that leads out of the pack names nothing in it.
  if (result.empty() || result == "." || !isPackRelativePath(result))
  {
    return {};
  }
  return result;
}

// The constructor is private, so create is the only way to build one, and it returns null when
// open fails.
std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& path, const std::string& baseFolder)
{
  std::unique_ptr<FileSystemZip> fileSystem(new FileSystemZip());
  if (!fileSystem->open(path, baseFolder))
  {
    return nullptr;
  }
  return fileSystem;
}

// The archive reads the mapped bytes, so it is destroyed before the mapping is closed.
FileSystemZip::~FileSystemZip()
{
  m_archive.reset();
  m_mapping.close();
}

bool FileSystemZip::open(const std::filesystem::path& path, const std::string& baseFolder)
{
  if (!m_mapping.open(path))
  {
    return false;
  }
  vesk::zip::OpenError error = vesk::zip::OpenError::None;
  // The archive indexes the mapped memory directly, which is why the mapping has to outlive it.
  m_archive = vesk::zip::Archive::open_memory({m_mapping.data(), size_t(m_mapping.size())}, error);
  if (m_archive == nullptr)
  {
    return false;
  }
  // With base "pack", member "pack/tex/a.png" is stored as "tex/a.png" and "other/x.png" is
  // skipped.
  const std::string basePrefix = baseFolder.empty() ? std::string() : baseFolder + "/";
  const std::vector<vesk::zip::Entry>& entries = m_archive->entries();
  for (size_t i = 0; i < entries.size(); i++)
  {
    const vesk::zip::Entry& entry = entries[i];
    std::string name = withForwardSlashes(entry.name);
    // Names ending in '/' are folder entries and hold no data.
    if (name.empty() || name.back() == '/')
    {
      continue;
    }
    if (!basePrefix.empty())
    {
      if (name.compare(0, basePrefix.size(), basePrefix) != 0)
      {
        continue;
      }
      name.erase(0, basePrefix.size());
    }
    // Members compressed with any other method are left out of the pack.
    const bool knownMethod = entry.method == 0 || entry.method == 8 || entry.method == 93;
    // Sizes are checked before anyone allocates for them: stored data is its own size, deflate cannot expand
    // by more than 1032 to 1, and the data must fit in the file.
    const bool saneSize = entry.size <= MaxFileSize && entry.compressed_size <= m_mapping.size() &&
                          (entry.method != 0 || entry.compressed_size == entry.size) &&
                          (entry.method != 8 || entry.size <= entry.compressed_size * 1032 + 1032);
    if (!knownMethod || !saneSize || !vesk::zip::Archive::is_safe_name(name))
    {
      continue;
    }
    // If two members differ only in case, the later one wins here; a repeated exact name also
    // replaces the earlier index in m_pathMap.
    m_foldedNames[toLowerASCII(name)] = name;
    m_pathMap[std::move(name)] = {i, entry.size};
  }
  // The end iterator is taken only after every insertion, since a rehash would invalidate an
  // earlier cend().
  m_endImplementation = std::make_shared<ZipIterator>(m_pathMap.cend());
  return true;
}

FileSystemIterator FileSystemZip::begin()
{
  return FileSystemIterator(std::make_shared<ZipIterator>(m_pathMap.cbegin()));
}

FileSystemIterator FileSystemZip::end()
{
  return FileSystemIterator(m_endImplementation);
}

const FileSystemZip::PathMap::value_type* FileSystemZip::find(const std::string& path) const
{
  if (!isPackRelativePath(path))
  {
    return nullptr;
  }
  // The exact name is tried first; a miss falls back to the stored spelling of the lower-cased
  // name.
  auto it = m_pathMap.find(path);
  if (it == m_pathMap.end())
  {
    const auto folded = m_foldedNames.find(toLowerASCII(path));
    if (folded == m_foldedNames.end())
    {
      return nullptr;
    }
    it = m_pathMap.find(folded->second);
  }
  return it == m_pathMap.end() ? nullptr : &*it;
}

bool FileSystemZip::load(const std::string& path, uint8_t* buffer, uint64_t bufferSize) const
{
  const PathMap::value_type* member = find(path);
  // The buffer must hold the whole uncompressed size recorded at open.
  if (member == nullptr || bufferSize < member->second.uncompressedSize)
  {
    return false;
  }
  const vesk::zip::Entry& entry = m_archive->entries()[member->second.archiveIndex];
  // entry.size is the value recorded as uncompressedSize, so the span never exceeds bufferSize.
  const std::span<uint8_t> out(buffer, size_t(entry.size));
  return m_archive->read_into(entry, out) == vesk::zip::ReadError::None;
}

uint64_t FileSystemZip::getSize(const std::string& path) const
{
  const PathMap::value_type* member = find(path);
  return member == nullptr ? 0 : member->second.uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) const
{
  return find(path) != nullptr;
}

std::string FileSystemZip::makeCanonical(const std::string& path) const
{
  const PathMap::value_type* member = find(path);
  // A found member gives its stored spelling, so "TEX/A.PNG" returns "tex/a.png" when the member
  // was stored that way.
  return member == nullptr ? path : member->first;
}
} // namespace Kiln
