// The tests' spawn-and-capture runner: a program with its own environment, standard input from the
// null device and its standard output and standard error captured separately (through the one process
// runner, common/process.h), for end-to-end tests of the program and its tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test
{

struct Result
{
  int code = -1; // the exit code, minus the signal number when killed, -1 when the program could not start
  std::string out;
  std::string err;
};

// args[0] is the program's path; env_text the whole environment; the captures go to stdout.txt and
// stderr.txt in folder.
Result run_captured(const std::vector<std::string>& args, const std::vector<std::string>& env_text,
                    const std::filesystem::path& folder);

} // namespace vesk::test
