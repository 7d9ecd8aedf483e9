// Runs a program with its own environment, standard input from /dev/null and its standard output and
// standard error captured separately, for end-to-end tests of vesk3.
#pragma once

#include "tests/support/test_files.h"

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vesk::test
{

struct Result
{
  int code = -1; // the exit code, 128 + signal when killed, -1 when the program could not start
  std::string out;
  std::string err;
};

// args[0] is the program's path; the captures go to stdout.txt and stderr.txt in folder.
inline Result run_captured(std::vector<std::string> args, std::vector<std::string> env_text,
                           const std::filesystem::path& folder)
{
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (std::string& e : env_text)
    env.push_back(e.data());
  env.push_back(nullptr);

  const auto out_path = folder / "stdout.txt";
  const auto err_path = folder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Result result;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

} // namespace vesk::test
