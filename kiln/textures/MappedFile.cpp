/*
 * Maps a whole file read-only for the zip reader. Both builds follow the same steps: open, get the
 * size, create the mapping, then map the view, printing the failed step to standard error with the
 * platform error code. open always calls close first and calls it again on any failure, so each
 * member is either fully set or reset. close releases in reverse order and sets the size to zero.
 */
#include "common/platform.h"
#include "kiln/textures/FileSystem.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Kiln
{
#ifdef _WIN32
bool MappedFile::open(const std::filesystem::path& path)
{
  // Calling close first lets open be called again on an open object without leaking the earlier
  // mapping.
  close();
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
  {
    std::fprintf(stderr, "CreateFileW for %s failed with error %lu.\n", vesk::platform::path_to_utf8(path).c_str(),
                 GetLastError());
    return false;
  }
  m_fileHandle = file;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size))
  {
    std::fprintf(stderr, "GetFileSizeEx failed with error %lu.\n", GetLastError());
    close();
    return false;
  }
  m_size = uint64_t(size.QuadPart);
  // Zero sizes map the whole file as it is at this point.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr)
  {
    std::fprintf(stderr, "CreateFileMappingW failed with error %lu.\n", GetLastError());
    close();
    return false;
  }
  m_mappingHandle = mapping;
  m_data = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (m_data == nullptr)
  {
    std::fprintf(stderr, "MapViewOfFile failed with error %lu.\n", GetLastError());
    close();
    return false;
  }
  return true;
}

// The view is released before the mapping handle, and the mapping handle before the file handle.
void MappedFile::close()
{
  if (m_data != nullptr)
  {
    UnmapViewOfFile(m_data);
    m_data = nullptr;
  }
  if (m_mappingHandle != nullptr)
  {
    CloseHandle(m_mappingHandle);
    m_mappingHandle = nullptr;
  }
  if (m_fileHandle != nullptr)
  {
    CloseHandle(m_fileHandle);
    m_fileHandle = nullptr;
  }
  m_size = 0;
}
#else
// The same four steps as on Windows, with the same messages and errno as the error code.
bool MappedFile::open(const std::filesystem::path& path)
{
  close();
  // Without waiting: a FIFO opens at once and is refused below as not a regular file.
  m_file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (m_file < 0)
  {
    std::fprintf(stderr, "CreateFileW for %s failed with error %lu.\n", vesk::platform::path_to_utf8(path).c_str(),
                 static_cast<unsigned long>(errno));
    return false;
  }
  struct stat status = {};
  if (fstat(m_file, &status) != 0)
  {
    std::fprintf(stderr, "GetFileSizeEx failed with error %lu.\n", static_cast<unsigned long>(errno));
    close();
    return false;
  }
  m_size = uint64_t(status.st_size);
  // S_ISREG refuses folders, devices and FIFOs.
  if (!S_ISREG(status.st_mode) || m_size == 0)
  {
    // Windows refuses to map an empty file; so does this.
    std::fprintf(stderr, "CreateFileMappingW failed with error %lu.\n", static_cast<unsigned long>(EINVAL));
    close();
    return false;
  }
  // The view is read-only and private, with a length taken from fstat.
  void* view = mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, m_file, 0);
  if (view == MAP_FAILED)
  {
    std::fprintf(stderr, "MapViewOfFile failed with error %lu.\n", static_cast<unsigned long>(errno));
    close();
    return false;
  }
  m_data = static_cast<const uint8_t*>(view);
  return true;
}

void MappedFile::close()
{
  if (m_data != nullptr)
  {
    // munmap needs the mapped length, so m_size is reset only after unmapping.
    munmap(const_cast<uint8_t*>(m_data), size_t(m_size));
    m_data = nullptr;
  }
  if (m_file >= 0)
  {
    ::close(m_file);
    m_file = -1;
  }
  m_size = 0;
}
#endif
} // namespace Kiln
