/*
 * Opens a file or directory chooser through a replaceable provider and returns the chosen path, or
 * an empty path when nothing was chosen or the chooser could not run. The default provider runs
 * the zenity program with its standard output piped back, reads all of that output, waits for the
 * process to exit, and keeps only the first line. While a provider runs, FileDialog::show holds
 * isOpen at true. On Windows the zenity provider returns an empty path without doing anything.
 */
#include "kiln/app/FileDialog.h"

#include <cstdio>
#include <sstream>

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace Kiln
{
namespace
{
ZenityFileDialogProvider s_zenity;
FileDialog::Provider* s_provider = &s_zenity;
} // namespace

std::atomic<bool> FileDialog::isOpen = false;

std::filesystem::path FileDialog::getOpenFilename(const std::vector<Filter>& filters)
{
  return show(Kind::Open, filters);
}

std::filesystem::path FileDialog::getSaveFilename(const std::vector<Filter>& filters)
{
  return show(Kind::Save, filters);
}

std::filesystem::path FileDialog::getDirectoryPath()
{
  return show(Kind::Directory, {});
}

void FileDialog::setProvider(Provider* provider)
{
  // A null argument restores the built-in provider, so s_provider is never null and show can call
  // through it without a check.
  s_provider = provider != nullptr ? provider : &s_zenity;
}

std::filesystem::path FileDialog::show(Kind kind, const std::vector<Filter>& filters)
{
  // isOpen is true only while the provider's call is running; it is atomic so other threads can
  // read it during that call.
  isOpen.exchange(true);
  std::filesystem::path result = s_provider->show(kind, filters);
  isOpen.store(false);
  return result;
}

std::vector<std::string> ZenityFileDialogProvider::arguments(FileDialog::Kind kind,
                                                             const std::vector<FileDialog::Filter>& filters)
{
  // The program name is not included here; show puts it in front afterwards.
  std::vector<std::string> args = {"--file-selection"};
  if (kind == FileDialog::Kind::Save)
  {
    args.push_back("--save");
  }
  else if (kind == FileDialog::Kind::Directory)
  {
    args.push_back("--directory");
  }
  for (const FileDialog::Filter& filter : filters)
  {
    std::string patterns;
    std::stringstream list(filter.pattern);
    std::string extension;
    while (std::getline(list, extension, ','))
    {
      // For the pattern "png,jpg" this builds "*.png *.jpg". An empty pattern adds nothing, which
      // leaves the filter with an empty pattern list.
      patterns += (patterns.empty() ? "*." : " *.") + extension;
    }
    // zenity takes a filter as "name | patterns".
    args.push_back("--file-filter=" + filter.name + " | " + patterns);
  }
  return args;
}

std::filesystem::path ZenityFileDialogProvider::show(FileDialog::Kind kind,
                                                     const std::vector<FileDialog::Filter>& filters)
{
#ifdef _WIN32
  (void)kind;
  (void)filters;
  return {};
#else
  std::vector<std::string> args = arguments(kind, filters);
  // argv[0] must be the program name, and arguments() leaves it out.
  args.insert(args.begin(), "zenity");
  std::vector<char*> argv;
  for (std::string& arg : args)
  {
    // The pointers point into args, which stays alive until the function returns.
    argv.push_back(arg.data());
  }
  // posix_spawn requires argv to end with a null entry.
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0)
  {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // The child gets no read end. Once the parent has closed its write end just after spawning, the
  // child's stdout is the only writer left, so the read loop reaches end of file when the child
  // exits.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  // posix_spawnp looks up zenity on PATH and returns an error number instead of setting errno; any
  // non-zero result skips the read.
  const int spawned = ::posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string output;
  if (spawned == 0)
  {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof(buffer))) > 0)
    {
      output.append(buffer, size_t(got));
    }
  }
  ::close(fds[0]);
  if (spawned != 0)
  {
    return {};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A process killed by a signal and any non-zero exit both give an empty path.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
  {
    return {};
  }
  const size_t newline = output.find('\n');
  // For the output "/tmp/a.txt\n" this returns "/tmp/a.txt". With no newline, find gives npos and
  // substr keeps the whole output.
  return std::filesystem::path(output.substr(0, newline));
#endif
}
} // namespace Kiln
