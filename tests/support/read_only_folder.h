// A folder nobody may add entries to, for one scope: immutable for root (who ignores modes), read-only otherwise.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vesk::test
{

class ReadOnlyFolder
{
public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder) : m_folder(folder)
  {
    if (::geteuid() != 0)
    {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      return;
    }
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0)
    {
      flags |= FS_IMMUTABLE_FL;
      ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
    }
  }
  ~ReadOnlyFolder()
  {
    if (m_fd >= 0)
    {
      int flags = 0;
      if (::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0)
      {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
      }
      ::close(m_fd);
    }
    std::error_code ec;
    std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ec);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // False where the file system lets the writes through all the same.
  bool holds() const
  {
    std::FILE* probe = std::fopen((m_folder / "probe").c_str(), "w");
    if (!probe)
      return true;
    std::fclose(probe);
    std::filesystem::remove(m_folder / "probe");
    return false;
  }

private:
  std::filesystem::path m_folder;
  int m_fd = -1;
};

} // namespace vesk::test
