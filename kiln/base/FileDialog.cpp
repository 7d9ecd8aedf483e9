#include "kiln/base/FileDialog.h"

#ifndef _WIN32
#include "common/file_dialog.h"
#endif

#include <sstream>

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
  s_provider = provider != nullptr ? provider : &s_zenity;
}

std::filesystem::path FileDialog::show(Kind kind, const std::vector<Filter>& filters)
{
  isOpen.exchange(true);
  std::filesystem::path result = s_provider->show(kind, filters);
  isOpen.store(false);
  return result;
}

std::vector<std::string> ZenityFileDialogProvider::arguments(FileDialog::Kind kind,
                                                             const std::vector<FileDialog::Filter>& filters)
{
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
      patterns += (patterns.empty() ? "*." : " *.") + extension;
    }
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
  const vesk::FileDialogAnswer answer = vesk::run_zenity(arguments(kind, filters));
  return answer.outcome == vesk::FileDialogOutcome::Chosen ? std::filesystem::path(answer.path)
                                                           : std::filesystem::path();
#endif
}
} // namespace Kiln
