// Win32 implementation of the process runner: CreateProcessW on the quoted command line, without a
// console window, in a job object that ends it when the program ends (with what it starts when the child's
// group matters), waits in 20 ms slices when a cancel flag is given.
#include "common/platform.h"
#include "common/platform_private.h"
#include "common/process.h"

#include <string_view>
#include <system_error>

// clang-format off
#include <windows.h>
// clang-format on

namespace vesk
{
namespace
{

struct Handle
{
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  bool valid() const { return value && value != INVALID_HANDLE_VALUE; }
  void close()
  {
    if (valid())
      CloseHandle(value);
    value = nullptr;
  }
};

HANDLE open_inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition)
{
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Takes what the child wrote into the pipe (ProcessOptions::output) without waiting, at most 1 MiB (more than the pipe
// holds, so that a process the child started, which may hold the pipe open and go on writing, holds up nothing): kept,
// and appended to the log when it is open.
void take_output(HANDLE pipe, HANDLE log, std::string& output)
{
  for (int pieces = 0; pieces < 64; ++pieces)
  {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
      return;
    char piece[16384];
    DWORD got = 0;
    if (!ReadFile(pipe, piece, available < sizeof piece ? available : DWORD(sizeof piece), &got, nullptr) || got == 0)
      return;
    platform::detail::keep_output(output, std::string_view(piece, got));
    // The log takes what it can: on a full disk the output is kept all the same.
    DWORD written = 0;
    if (log)
      WriteFile(log, piece, got, &written, nullptr);
  }
}

// The environment block: each "NAME=value" in UTF-16, NUL-terminated, and a final NUL.
std::wstring environment_block(const std::vector<std::string>& environment)
{
  std::wstring block;
  for (const std::string& entry : environment)
  {
    block += platform::detail::widen(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A job object that ends its processes when its last handle closes, as the program's end closes it. Without
// the group, what the child starts leaves the job.
HANDLE job_ending_with_program(bool group)
{
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job)
    return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (group ? 0 : JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
  {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

} // namespace

int run_process(const std::vector<std::string>& args, const ProcessOptions& options)
{
  if (options.output)
    options.output->clear();
  if (args.empty())
    return kProcessFailedToStart;
  std::wstring line;
  std::wstring environment;
  try
  {
    line = platform::detail::widen(platform::quote_command_line(args));
    if (options.environment)
      environment = environment_block(*options.environment);
  }
  catch (const std::system_error&)
  {
    // An argument or variable that is not UTF-8 would reach the child as other text.
    return kProcessFailedToStart;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  Handle log;
  Handle out;
  Handle err;
  Handle in;
  // With output kept, the child writes into a pipe whose other end the parent reads, and the log is the parent's.
  Handle pipe_read;
  Handle pipe_write;
  Handle parent_log;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (options.output && CreatePipe(&pipe_read.value, &pipe_write.value, &inherit, 0) &&
      SetHandleInformation(pipe_read.value, HANDLE_FLAG_INHERIT, 0))
  {
    if (!options.log_path.empty())
      parent_log.value = CreateFileW(options.log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    log.value = pipe_write.value;
    pipe_write.value = nullptr;
  }
  else if (!options.log_path.empty())
  {
    pipe_read.close();
    log.value = open_inheritable(options.log_path, FILE_APPEND_DATA, OPEN_ALWAYS);
  }
  if (!options.stdout_path.empty())
    out.value = open_inheritable(options.stdout_path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!options.stderr_path.empty())
    err.value = open_inheritable(options.stderr_path, GENERIC_WRITE, CREATE_ALWAYS);
  if (options.null_stdin)
    in.value = open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE stdout_handle = out.valid() ? out.value : log.valid() ? log.value : nullptr;
  const HANDLE stderr_handle = err.valid() ? err.value : log.valid() ? log.value : nullptr;
  if (stdout_handle || stderr_handle || in.valid())
  {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.valid() ? in.value : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = stdout_handle ? stdout_handle : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = stderr_handle ? stderr_handle : GetStdHandle(STD_ERROR_HANDLE);
  }

  // The child waits, suspended, until it is in the job, so that nothing it starts escapes the group.
  Handle job(job_ending_with_program(options.own_group));
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (options.environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                      options.environment ? environment.data() : nullptr, nullptr, &startup, &process);
  const DWORD create_error = GetLastError();
  // The files belong to the child from here on.
  log.close();
  out.close();
  err.close();
  in.close();
  if (!created)
  {
    if (options.start_error)
      *options.start_error = std::error_code(static_cast<int>(create_error), std::system_category());
    return kProcessFailedToStart;
  }
  Handle child(process.hProcess);
  Handle thread(process.hThread);
  if (job.valid() && !AssignProcessToJobObject(job.value, process.hProcess))
    job.close();
  ResumeThread(process.hThread);

  const HANDLE kept_log = parent_log.valid() ? parent_log.value : nullptr;
  if (!options.cancel && !pipe_read.valid())
  {
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  else
  {
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT)
    {
      if (pipe_read.valid())
        take_output(pipe_read.value, kept_log, *options.output);
      if (options.cancel && options.cancel->load())
      {
        if (job.valid() && options.own_group)
          TerminateJobObject(job.value, 1);
        else
          TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        return kProcessCancelled;
      }
    }
  }
  if (pipe_read.valid())
    take_output(pipe_read.value, kept_log, *options.output);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code))
    return kProcessFailedToStart;
  return static_cast<int>(code);
}

} // namespace vesk
