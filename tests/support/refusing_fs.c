// A file system that refuses what FAT mounted through FUSE refuses, for the files under one folder: loaded with
// LD_PRELOAD, it makes setting a file's permissions (chmod, fchmod, fchmodat) and the kernel's copies (sendfile,
// copy_file_range) fail with ENOSYS, "Function not implemented", for files under the folder that
// VESK_REFUSING_FOLDER names. Everything else goes to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

// Whether the path, made absolute and without links, lies in the refusing folder.
static int refused_path(const char* path)
{
  const char* folder = getenv("VESK_REFUSING_FOLDER");
  char real_folder[PATH_MAX];
  char real_path[PATH_MAX];
  if (!folder || !*folder || !path || !realpath(folder, real_folder) || !realpath(path, real_path))
    return 0;
  const size_t length = strlen(real_folder);
  return strncmp(real_path, real_folder, length) == 0 && (real_path[length] == '/' || real_path[length] == '\0');
}

static int refused_descriptor(int fd)
{
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0)
    return 0;
  path[length] = '\0';
  return refused_path(path);
}

static int refuse(void)
{
  errno = ENOSYS;
  return -1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int chmod(const char* path, mode_t mode)
{
  return refused_path(path) ? refuse() : NEXT(chmod)(path, mode);
}

int fchmod(int fd, mode_t mode)
{
  return refused_descriptor(fd) ? refuse() : NEXT(fchmod)(fd, mode);
}

int fchmodat(int folder, const char* path, mode_t mode, int flags)
{
  char joined[PATH_MAX * 2];
  char link[64];
  char base[PATH_MAX];
  ssize_t length = -1;
  if (path[0] != '/' && folder != AT_FDCWD)
  {
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    length = readlink(link, base, sizeof base - 1);
  }
  if (length >= 0)
  {
    base[length] = '\0';
    snprintf(joined, sizeof joined, "%s/%s", base, path);
  }
  return refused_path(length >= 0 ? joined : path) ? refuse() : NEXT(fchmodat)(folder, path, mode, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t count)
{
  return refused_descriptor(out) || refused_descriptor(in) ? refuse() : NEXT(sendfile)(out, in, offset, count);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned int flags)
{
  return refused_descriptor(out) || refused_descriptor(in)
             ? refuse()
             : NEXT(copy_file_range)(in, in_offset, out, out_offset, count, flags);
}
