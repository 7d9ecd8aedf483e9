/*
 * Runs a program through the shared process runner with standard input from the null device, then
 * reads both capture files back; a program that never started returns before any read.
 */
#include "tests/support/run_captured.h"

#include "common/process.h"
#include "tests/support/test_files.h"

namespace vesk::test
{

Result run_captured(const std::vector<std::string>& args, const std::vector<std::string>& env_text,
                    const std::filesystem::path& folder)
{
  ProcessOptions options;
  options.stdout_path = folder / "stdout.txt";
  options.stderr_path = folder / "stderr.txt";
  options.null_stdin = true;
  options.environment = &env_text;
  Result result;
  result.code = run_process(args, options);
  // out and err then stay empty.
  if (result.code == kProcessFailedToStart)
    return result;
  result.out = read_file(options.stdout_path);
  result.err = read_file(options.stderr_path);
  return result;
}

} // namespace vesk::test
