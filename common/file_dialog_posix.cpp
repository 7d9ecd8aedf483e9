#include "common/file_dialog.h"
#include "common/process.h"
#include "common/regular_files.h"

#include <filesystem>
#include <stdlib.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

extern "C" char** environ;

namespace vesk
{

namespace
{

// The character set locale the program was started with: LC_ALL, else LC_CTYPE, else LANG.
bool utf8_locale()
{
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
  {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0')
    {
      const std::string_view locale(value);
      return locale.find("UTF-8") != std::string_view::npos || locale.find("utf8") != std::string_view::npos;
    }
  }
  return false;
}

// The dialog prints the chosen path in its locale's character set: without a UTF-8 one a name in another script
// comes back as question marks, so the dialog runs in C.UTF-8 then.
std::vector<std::string> utf8_environment()
{
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
  {
    if (std::string_view(*entry).rfind("LC_ALL=", 0) != 0)
      environment.emplace_back(*entry);
  }
  environment.emplace_back("LC_ALL=C.UTF-8");
  return environment;
}

} // namespace

FileDialogAnswer run_dialog_program(const std::string& program, const std::vector<std::string>& arguments,
                                    const std::atomic<bool>* end)
{
  std::error_code ec;
  std::string answer_file = (std::filesystem::temp_directory_path(ec) / "vesk-dialog-XXXXXX").string();
  const int fd = ::mkstemp(answer_file.data());
  if (fd < 0)
    return {FileDialogOutcome::Failed, {}};
  ::close(fd);

  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.stdout_path = answer_file;
  options.stderr_path = "/dev/null";
  options.search_path = true;
  options.cancel = end;
  std::vector<std::string> environment;
  if (!utf8_locale())
  {
    environment = utf8_environment();
    options.environment = &environment;
  }
  const int code = run_process(args, options);
  std::vector<uint8_t> output;
  read_file(answer_file, output);
  std::filesystem::remove(answer_file, ec);
  std::string path(output.begin(), output.end());
  path = path.substr(0, path.find_first_of("\r\n"));

  if (code == kProcessFailedToStart || code == 127)
    return {FileDialogOutcome::Unavailable, {}};
  if (code == 0 && !path.empty())
    return {FileDialogOutcome::Chosen, path};
  if (code == 0 || code == 1 || code == kProcessCancelled)
    return {FileDialogOutcome::Cancelled, {}};
  return {FileDialogOutcome::Failed, {}};
}

} // namespace vesk
