// The builder's seams to its neighbours, the version helpers and the single-instance lock.
#include "host/firstrun/services.h"

#include "common/platform.h"
#include "common/regular_files.h"
#include "host/core/version.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/recipes.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vesk::firstrun
{

namespace fs = std::filesystem;

#ifndef _WIN32
namespace
{
// The lock's descriptor; never closed, the system drops the lock when the process ends.
int s_lock_fd = -1;
} // namespace
#endif

Services& services()
{
  static Services s_services;
  return s_services;
}

GameVersion describe_version(const VersionInfo& record)
{
  return {record.short_id,
          record.version_id,
          record.display_name,
          record.code_class,
          record.rom_hash,
          record.no_payload != 0,
          &record};
}

bool has_payload(const GameVersion& version)
{
  return !version.no_payload && has_recipe_for(version.code_class, version.short_id);
}

int find_version(const std::vector<GameVersion>& versions, const std::string& id)
{
  for (size_t i = 0; i < versions.size(); ++i)
  {
    if (versions[i].game_id == id || versions[i].short_id == id)
    {
      return static_cast<int>(i);
    }
  }
  return -1;
}

#ifndef _WIN32
int lock_file(const fs::path& path, std::string& error)
{
  // Held for the life of the process; close-on-exec keeps it out of the tools the build starts. Only a regular file
  // is taken: a link there is never followed (its target is not made), a FIFO or device is refused.
  FileCheck check = FileCheck::Unreadable;
  const int fd = open_descriptor_for_appending(path.c_str(), check);
  if (fd < 0)
  {
    const int code = errno;
    error = "cannot open " + platform::path_to_utf8(path) + " (" +
            (check == FileCheck::NotRegular ? std::string(not_regular_file_text)
                                            : "error " + std::to_string(code) + ": " + std::strerror(code)) +
            ")";
    return 2;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
  {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK)
    {
      return 1;
    }
    error = "cannot lock " + platform::path_to_utf8(path) + " (error " + std::to_string(code) + ": " +
            std::strerror(code) + ")";
    return 2;
  }
  s_lock_fd = fd;
  return 0;
}
#endif

} // namespace vesk::firstrun
