#include "common/file_dialog.h"
#include "common/file_helpers.h"
#include "common/process.h"

#include <filesystem>
#include <stdlib.h>
#include <system_error>
#include <unistd.h>

namespace vesk
{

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
