/*
 * Reads ZIP archives from a file or from an in-memory span. open_file and open_memory both set
 * m_size and call parse. parse finds the end record among the last bytes, follows the zip64
 * records when the classic fields are saturated, and loads every central-directory entry into
 * m_entries. read_at serves both sources and bounds every read by m_size. find and read look
 * entries up by name after is_safe_name. read_into locates the data through the local header,
 * decompresses stored, deflate or zstd members into an exactly sized span, and accepts the result
 * only when its CRC-32 matches.
 */
#include "common/zip/zip_reader.h"

#include "common/regular_files.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <zlib.h>
#include <zstd.h>

namespace vesk::zip
{
namespace
{

constexpr std::uint32_t s_end_signature = 0x06054b50u;
constexpr std::uint32_t s_zip64_locator_signature = 0x07064b50u;
constexpr std::uint32_t s_zip64_end_signature = 0x06064b50u;
constexpr std::uint32_t s_central_signature = 0x02014b50u;
constexpr std::uint32_t s_local_signature = 0x04034b50u;
// The fixed part of the end record. Its comment can add up to s_max_comment bytes, so the record
// lies within the last 22 + 65535 = 65557 bytes.
constexpr std::size_t s_end_size = 22;
constexpr std::size_t s_max_comment = 0xFFFF;
constexpr std::size_t s_central_size = 46;
constexpr std::size_t s_local_size = 30;
constexpr std::uint16_t s_method_stored = 0;
constexpr std::uint16_t s_method_deflate = 8;
constexpr std::uint16_t s_method_zstd = 93;
constexpr std::uint16_t s_flag_encrypted = 0x0001;
// A central directory larger than this is not a package this reader is meant for.
constexpr std::uint64_t s_max_directory = 64ull << 20;

// Little-endian reads: le16 of the bytes 0x34, 0x12 is 0x1234.
std::uint16_t le16(const std::uint8_t* p)
{
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p)
{
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t le64(const std::uint8_t* p)
{
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Replaces the 0xFFFFFFFF fields of a central entry with the values of its zip64 extra field.
bool apply_zip64_extra(const std::uint8_t* extra, std::size_t size, Entry& entry, bool wide_size, bool wide_compressed,
                       bool wide_offset)
{
  // Walks id/length records. The zip64 record holds only the saturated fields, in the order size,
  // compressed size, offset, so with only the offset saturated its first 8 bytes are the offset. A
  // record that overruns the extra area fails the entry.
  std::size_t pos = 0;
  while (pos + 4 <= size)
  {
    const std::uint16_t id = le16(extra + pos);
    const std::uint16_t length = le16(extra + pos + 2);
    pos += 4;
    if (pos + length > size)
      return false;
    if (id == 0x0001)
    {
      std::size_t field = pos;
      const std::size_t end = pos + length;
      for (auto [wide, value] : {std::pair{wide_size, &entry.size}, std::pair{wide_compressed, &entry.compressed_size},
                                 std::pair{wide_offset, &entry.local_header_offset}})
      {
        if (!wide)
          continue;
        if (field + 8 > end)
          return false;
        *value = le64(extra + field);
        field += 8;
      }
      return true;
    }
    pos += length;
  }
  // With no zip64 record, the entry passes only if no field was saturated.
  return !(wide_size || wide_compressed || wide_offset);
}

ReadError inflate_into(const std::uint8_t* data, std::size_t size, std::span<std::uint8_t> out)
{
  z_stream stream{};
  // Negative window bits select raw deflate, without a zlib header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return ReadError::Corrupt;
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  // An empty member still has a stream to end: give inflate a byte it must not fill.
  std::uint8_t scratch = 0;
  int status = Z_OK;
  // zlib's counters are 32-bit: feed both sides in chunks.
  constexpr std::size_t chunk = 1u << 30;
  // Loops until inflate stops returning Z_OK. That is Z_STREAM_END at the end, or an error such as
  // Z_BUF_ERROR when input runs out or output fills first, which the final test turns into
  // Corrupt.
  while (status == Z_OK)
  {
    const std::size_t in_chunk = std::min(chunk, size - in_done);
    const std::size_t out_chunk = std::min(chunk, out.size() - out_done);
    stream.next_in = const_cast<Bytef*>(data + in_done);
    stream.avail_in = static_cast<uInt>(in_chunk);
    stream.next_out = out.empty() ? &scratch : out.data() + out_done;
    stream.avail_out = static_cast<uInt>(out.empty() ? 1 : out_chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    // Offsets advance by what inflate actually consumed and produced, since next_in and next_out
    // are recomputed on every pass.
    in_done += in_chunk - stream.avail_in;
    // With an empty out, a byte written into scratch makes out_done 1, so the size test fails: a
    // member declaring size 0 must inflate to nothing.
    out_done += (out.empty() ? 1 : out_chunk) - stream.avail_out;
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END && out_done == out.size() ? ReadError::None : ReadError::Corrupt;
}

ReadError zstd_into(const std::uint8_t* data, std::size_t size, std::span<std::uint8_t> out)
{
  // One call decodes straight into out. Output that does not fit, or that comes out shorter than
  // out, is Corrupt.
  const std::size_t done = ZSTD_decompress(out.data(), out.size(), data, size);
  return !ZSTD_isError(done) && done == out.size() ? ReadError::None : ReadError::Corrupt;
}

} // namespace

// The stream stays open for later reads and is closed by the destructor. On any failure the
// unique_ptr destroys the archive, closing the file, and error says why.
std::unique_ptr<Archive> Archive::open_file(const std::filesystem::path& path, OpenError& error)
{
  std::unique_ptr<Archive> archive(new Archive());
  archive->m_file = open_regular_file(path, "rb");
  if (!archive->m_file || std::fseek(archive->m_file, 0, SEEK_END) != 0)
  {
    error = OpenError::Unreadable;
    return nullptr;
  }
  const long end = std::ftell(archive->m_file);
  if (end < 0)
  {
    error = OpenError::Unreadable;
    return nullptr;
  }
  archive->m_size = static_cast<std::uint64_t>(end);
  if (!archive->parse())
  {
    error = OpenError::Invalid;
    return nullptr;
  }
  error = OpenError::None;
  return archive;
}

// The span only views bytes, so the caller's buffer must outlive the Archive.
std::unique_ptr<Archive> Archive::open_memory(std::span<const std::uint8_t> bytes, OpenError& error)
{
  std::unique_ptr<Archive> archive(new Archive());
  archive->m_memory = bytes;
  archive->m_size = bytes.size();
  if (!archive->parse())
  {
    error = OpenError::Invalid;
    return nullptr;
  }
  error = OpenError::None;
  return archive;
}

Archive::~Archive()
{
  if (m_file)
    std::fclose(m_file);
}

bool Archive::read_at(std::uint64_t offset, void* data, std::size_t size) const
{
  // Testing size against m_size - offset, not offset + size, cannot overflow.
  if (offset > m_size || size > m_size - offset)
    return false;
  if (size == 0)
    return true;
  if (!m_file)
  {
    std::memcpy(data, m_memory.data() + offset, size);
    return true;
  }
  // fseek takes a long, so offsets beyond its range are refused.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0)
    return false;
  return std::fread(data, 1, size, m_file) == size;
}

bool Archive::parse()
{
  if (m_size < s_end_size)
    return false;
  // A 100-byte file is read whole; a 1 MiB file has only its last 65557 bytes read.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, s_end_size + s_max_comment));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_offset = m_size - tail_size;
  if (!read_at(tail_offset, tail.data(), tail.size()))
    return false;
  // Scans backwards from the last place a 22-byte record can start, so the signature nearest the
  // end wins. For a 100-byte tail the first position tested is 78.
  std::size_t end_pos = tail_size - s_end_size + 1;
  do
  {
    --end_pos;
    if (le32(&tail[end_pos]) == s_end_signature)
      break;
  } while (end_pos != 0);
  // The loop also ends at position 0 without a match, hence this retest.
  if (le32(&tail[end_pos]) != s_end_signature)
    return false;
  const std::uint8_t* end = &tail[end_pos];
  std::uint64_t count = le16(end + 10);
  std::uint64_t directory_size = le32(end + 12);
  std::uint64_t directory_offset = le32(end + 16);
  const std::uint64_t end_offset = tail_offset + end_pos;
  // Saturated classic fields signal zip64, whose 20-byte locator sits just before the end record.
  // Without a locator the saturated values stand and face the bounds below.
  if ((count == 0xFFFF || directory_size == 0xFFFFFFFFu || directory_offset == 0xFFFFFFFFu) && end_offset >= 20)
  {
    std::uint8_t locator[20];
    if (read_at(end_offset - 20, locator, sizeof(locator)) && le32(locator) == s_zip64_locator_signature)
    {
      std::uint8_t end64[56];
      // Bytes 8 to 15 of the locator give the offset of the zip64 end record, and read_at bounds
      // it.
      if (!read_at(le64(locator + 8), end64, sizeof(end64)) || le32(end64) != s_zip64_end_signature)
        return false;
      count = le64(end64 + 32);
      directory_size = le64(end64 + 40);
      directory_offset = le64(end64 + 48);
    }
  }
  // Every central entry takes at least 46 bytes, so a count above directory_size / 46 cannot fit.
  // That also bounds the reserve: a 64 MiB directory allows at most 1458888 entries.
  if (directory_size > s_max_directory || directory_offset > m_size || directory_size > m_size - directory_offset ||
      count > directory_size / s_central_size)
    return false;
  std::vector<std::uint8_t> directory(static_cast<std::size_t>(directory_size));
  if (!read_at(directory_offset, directory.data(), directory.size()))
    return false;
  m_entries.reserve(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i)
  {
    if (pos + s_central_size > directory.size() || le32(&directory[pos]) != s_central_signature)
      return false;
    const std::uint8_t* header = &directory[pos];
    const std::size_t name_length = le16(header + 28);
    const std::size_t extra_length = le16(header + 30);
    const std::size_t comment_length = le16(header + 32);
    // The whole entry, including its name, extra and comment, must lie inside the directory before
    // any of it is read.
    if (pos + s_central_size + name_length + extra_length + comment_length > directory.size())
      return false;
    Entry entry;
    entry.flags = le16(header + 8);
    entry.method = le16(header + 10);
    entry.crc32 = le32(header + 16);
    entry.compressed_size = le32(header + 20);
    entry.size = le32(header + 24);
    entry.local_header_offset = le32(header + 42);
    entry.name.assign(reinterpret_cast<const char*>(header + s_central_size), name_length);
    // A field read as 0xFFFFFFFF is saturated and must be replaced from the zip64 extra field.
    if (!apply_zip64_extra(header + s_central_size + name_length, extra_length, entry, entry.size == 0xFFFFFFFFu,
                           entry.compressed_size == 0xFFFFFFFFu, entry.local_header_offset == 0xFFFFFFFFu))
      return false;
    m_entries.push_back(std::move(entry));
    pos += s_central_size + name_length + extra_length + comment_length;
  }
  return true;
}

// Refuses absolute names, backslashes, colons, NULs, and any empty, "." or ".." component.
// "a/b.txt" passes; "a//b", "a/" and "../x" fail.
bool Archive::is_safe_name(std::string_view name)
{
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // The <= lets the component after the last slash be examined, including the empty one after a
  // trailing slash; start then passes size and the loop ends.
  while (start <= name.size())
  {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos)
      slash = name.size();
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    start = slash + 1;
  }
  return true;
}

// Linear search, so with duplicate names the first entry wins. An unsafe name never matches, even
// when the archive stores it.
const Entry* Archive::find(std::string_view name) const
{
  if (!is_safe_name(name))
    return nullptr;
  for (const Entry& entry : m_entries)
  {
    if (entry.name == name)
      return &entry;
  }
  return nullptr;
}

ReadError Archive::read(std::string_view name, std::vector<std::uint8_t>& out, std::uint64_t max_size) const
{
  // out is cleared first, so it stays empty on every failure.
  out.clear();
  const Entry* entry = find(name);
  return entry ? read(*entry, out, max_size) : ReadError::NotFound;
}

ReadError Archive::read(const Entry& entry, std::vector<std::uint8_t>& out, std::uint64_t max_size) const
{
  out.clear();
  // max_size bounds the allocation before anything is read, and a failed allocation also reports
  // TooLarge.
  if (entry.size > max_size)
    return ReadError::TooLarge;
  try
  {
    std::vector<std::uint8_t> result(static_cast<std::size_t>(entry.size));
    const ReadError status = read_into(entry, result);
    if (status == ReadError::None)
      out = std::move(result);
    return status;
  }
  catch (const std::bad_alloc&)
  {
    return ReadError::TooLarge;
  }
}

ReadError Archive::read_into(const Entry& entry, std::span<std::uint8_t> out) const
{
  // The caller's span must match the declared size exactly.
  if (out.size() != entry.size)
    return ReadError::TooLarge;
  if ((entry.flags & s_flag_encrypted) != 0)
    return ReadError::Corrupt;
  if (entry.method == s_method_stored && entry.compressed_size != entry.size)
    return ReadError::Corrupt;
  if (entry.method != s_method_stored && entry.method != s_method_deflate && entry.method != s_method_zstd)
    return ReadError::Corrupt;
  std::uint8_t local[s_local_size];
  if (!read_at(entry.local_header_offset, local, sizeof(local)))
    return m_file ? ReadError::IoError : ReadError::Corrupt;
  if (le32(local) != s_local_signature)
    return ReadError::Corrupt;
  // The data follows the 30-byte local header plus the local name and extra lengths, which can
  // differ from the central ones.
  const std::uint64_t data_offset = entry.local_header_offset + s_local_size + le16(local + 26) + le16(local + 28);
  if (data_offset > m_size || entry.compressed_size > m_size - data_offset)
    return ReadError::Corrupt;
  try
  {
    std::vector<std::uint8_t> copy;
    const std::uint8_t* data = nullptr;
    // From a file the compressed bytes are copied into memory first; from memory they are used in
    // place.
    if (m_file)
    {
      copy.resize(static_cast<std::size_t>(entry.compressed_size));
      if (!read_at(data_offset, copy.data(), copy.size()))
        return ReadError::IoError;
      data = copy.data();
    }
    else
    {
      data = m_memory.data() + data_offset;
    }
    const std::size_t size = static_cast<std::size_t>(entry.compressed_size);
    ReadError status = ReadError::None;
    if (entry.method == s_method_stored)
    {
      if (size != 0)
        std::memcpy(out.data(), data, size);
    }
    else
    {
      status = entry.method == s_method_deflate ? inflate_into(data, size, out) : zstd_into(data, size, out);
    }
    if (status != ReadError::None)
      return status;
    // The CRC-32 of the full output is compared with the central directory's value.
    const uLong crc = ::crc32_z(::crc32(0, nullptr, 0), out.data(), out.size());
    return crc == entry.crc32 ? ReadError::None : ReadError::Corrupt;
  }
  catch (const std::bad_alloc&)
  {
    return ReadError::TooLarge;
  }
}

} // namespace vesk::zip
