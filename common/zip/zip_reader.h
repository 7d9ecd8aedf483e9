// Read-only access to the members of a zip archive, from a file or from memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::zip
{

enum class OpenError
{
  None,
  Unreadable, // the file cannot be opened or read
  Invalid,    // not a zip archive this reader understands
};

enum class ReadError
{
  None,
  NotFound,
  TooLarge, // the member is larger than the caller allows
  Corrupt,  // bad header, unknown method, encrypted, failed decompression or checksum
  IoError,
};

struct Entry
{
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};

class Archive
{
public:
  // The file stays open for the life of the archive.
  static std::unique_ptr<Archive> open_file(const std::filesystem::path& path, OpenError& error);
  // The bytes must outlive the archive.
  static std::unique_ptr<Archive> open_memory(std::span<const std::uint8_t> bytes, OpenError& error);

  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const std::vector<Entry>& entries() const { return m_entries; }
  // The member with exactly this name (case-sensitive), or null. Members whose names are absolute or
  // hold a ".." component are never found.
  const Entry* find(std::string_view name) const;
  // The whole uncompressed member; out is empty unless the result is None.
  ReadError read(const Entry& entry, std::vector<std::uint8_t>& out, std::uint64_t max_size) const;
  ReadError read(std::string_view name, std::vector<std::uint8_t>& out, std::uint64_t max_size) const;
  // Decodes the member into exactly entry.size bytes at out (out.size() must be entry.size); a memory archive
  // decodes straight from its bytes. out holds no meaning unless the result is None.
  ReadError read_into(const Entry& entry, std::span<std::uint8_t> out) const;

  // A relative name without "..", "." or empty components and without a drive or backslash.
  static bool is_safe_name(std::string_view name);

private:
  Archive() = default;
  bool read_at(std::uint64_t offset, void* data, std::size_t size) const;
  bool parse();

  std::FILE* m_file = nullptr;
  std::span<const std::uint8_t> m_memory;
  std::uint64_t m_size = 0;
  std::vector<Entry> m_entries;
};

} // namespace vesk::zip
