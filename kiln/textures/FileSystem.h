#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vesk::zip
{
class Archive;
}

namespace Kiln
{
// Walks the files of a pack; value() is the current file's path relative to the pack's root.
class FileSystemIteratorImplementation
{
public:
  virtual ~FileSystemIteratorImplementation() = default;
  virtual const std::string& value() = 0;
  virtual void increment() = 0;
  virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

class FileSystemIterator
{
public:
  explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
      : m_implementation(std::move(implementation))
  {
  }

  const std::string& operator*() const { return m_implementation->value(); }
  FileSystemIterator& operator++()
  {
    m_implementation->increment();
    return *this;
  }
  bool operator==(const FileSystemIterator& other) const { return m_implementation->equals(*other.m_implementation); }
  bool operator!=(const FileSystemIterator& other) const { return !(*this == other); }

private:
  std::shared_ptr<FileSystemIteratorImplementation> m_implementation;
};

// The files of a texture pack. Paths are UTF-8 and relative to the pack's root; a path that is absolute or has
// a ".." element names nothing. Lookups try the exact name first and then the name in any letter case. Every
// operation but iteration may be called from several threads at once.
class FileSystem
{
public:
  virtual ~FileSystem() = default;
  // No file of a pack is read when larger than this: a zip member does not exist for the pack, a folder's file
  // makes getSize throw.
  static constexpr uint64_t MaxFileSize = 512ull << 20;

  virtual FileSystemIterator begin() = 0;
  virtual FileSystemIterator end() = 0;
  // Reads exactly the file's size into buffer; false for a missing file, a buffer that is too small, a file
  // that is shorter than its size or a member that does not decode.
  virtual bool load(const std::string& path, uint8_t* buffer, uint64_t bufferSize) const = 0;
  // 0 when the file is absent; throws for one that is not a regular file (a FIFO, device or folder) or is larger
  // than MaxFileSize.
  virtual uint64_t getSize(const std::string& path) const = 0;
  virtual bool exists(const std::string& path) const = 0;
  // The pack's own spelling of the path, empty when it names nothing.
  virtual std::string makeCanonical(const std::string& path) const = 0;
};

// True for a relative path without ".." elements, drive or root: the only paths a pack answers.
bool isPackRelativePath(const std::string& path);

// A folder pack.
class FileSystemDirectory final : public FileSystem
{
public:
  explicit FileSystemDirectory(std::filesystem::path baseFolder);

  FileSystemIterator begin() override;
  FileSystemIterator end() override;
  bool load(const std::string& path, uint8_t* buffer, uint64_t bufferSize) const override;
  uint64_t getSize(const std::string& path) const override;
  bool exists(const std::string& path) const override;
  std::string makeCanonical(const std::string& path) const override;

private:
  // The file the path names: the exact path when it exists, else the first spelling found element by element
  // in any letter case; empty when neither exists or the path is not pack-relative. Errors other than absence
  // raise the file-system error.
  std::filesystem::path find(const std::string& path) const;
  // find, with errors as nothing found.
  std::filesystem::path findOrNothing(const std::string& path) const;

  std::filesystem::path m_baseFolder;
  std::shared_ptr<FileSystemIteratorImplementation> m_endImplementation;
  // Lower-case relative path to the stored one, made by the first lookup that needs it.
  mutable std::mutex m_foldedMutex;
  mutable std::unique_ptr<std::unordered_map<std::string, std::string>> m_foldedPaths;
};

// A read-only mapping of a whole file.
class MappedFile
{
public:
  MappedFile() = default;
  ~MappedFile() { close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Prints the failed step on standard error and returns false.
  bool open(const std::filesystem::path& path);
  void close();
  const uint8_t* data() const { return m_data; }
  uint64_t size() const { return m_size; }

private:
  int m_file = -1;
  void* m_fileHandle = nullptr;
  void* m_mappingHandle = nullptr;
  const uint8_t* m_data = nullptr;
  uint64_t m_size = 0;
};

// A zip pack, mapped for its whole life. Members may be stored, deflated or Zstandard-compressed; names use '/'
// (a stored '\' reads as '/'), and with a base folder only the members below it are seen, without it.
class FileSystemZip final : public FileSystem
{
public:
  // Null when the file cannot be mapped or is no zip archive.
  static std::unique_ptr<FileSystemZip> create(const std::filesystem::path& path, const std::string& baseFolder);
  ~FileSystemZip() override;

  FileSystemIterator begin() override;
  FileSystemIterator end() override;
  bool load(const std::string& path, uint8_t* buffer, uint64_t bufferSize) const override;
  uint64_t getSize(const std::string& path) const override;
  bool exists(const std::string& path) const override;
  std::string makeCanonical(const std::string& path) const override;

  struct ZipEntry
  {
    size_t archiveIndex = 0;
    uint64_t uncompressedSize = 0;
  };
  using PathMap = std::unordered_map<std::string, ZipEntry>;

private:
  FileSystemZip() = default;
  bool open(const std::filesystem::path& path, const std::string& baseFolder);
  const PathMap::value_type* find(const std::string& path) const;

  PathMap m_pathMap;
  // Lower-case name to the stored name, for lookups in another letter case.
  std::unordered_map<std::string, std::string> m_foldedNames;
  std::shared_ptr<FileSystemIteratorImplementation> m_endImplementation;
  MappedFile m_mapping;
  std::unique_ptr<vesk::zip::Archive> m_archive;
};

// Lower-cases ASCII letters.
std::string toLowerASCII(std::string text);
} // namespace Kiln
