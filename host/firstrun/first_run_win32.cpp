// Windows pieces of the first-run builder: tool runs in a job object, the exclusive lock file,
// opening the log folder and the file-open dialog.
#ifdef _WIN32

// windows.h first: the other system headers need it.
// clang-format off
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
// clang-format on

#include "common/platform.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/tool_runs.h"
#include "host/firstrun/ui_window.h"

#include <commdlg.h>
#include <shellapi.h>
#include <windows.h>

namespace vesk::firstrun
{

namespace
{

std::wstring widen(const std::string& text)
{
  if (text.empty())
  {
    return {};
  }
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

struct Handle
{
  HANDLE value = nullptr;
  ~Handle()
  {
    if (value && value != INVALID_HANDLE_VALUE)
    {
      CloseHandle(value);
    }
  }
};

HANDLE s_lock_handle = nullptr;

} // namespace

int run_logged_process(const CommandLine& command, const std::filesystem::path& log_path, const BuildState* state)
{
  if (!state)
  {
    return platform::run_process(command, log_path);
  }
  if (command.empty())
  {
    return kRunFailedToStart;
  }
  std::wstring line = widen(platform::quote_command_line(command));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  Handle log;
  if (!log_path.empty())
  {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    log.value = CreateFileW(log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log.value != INVALID_HANDLE_VALUE)
    {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = log.value;
      startup.hStdError = log.value;
    }
  }
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                                      nullptr, nullptr, &startup, &process);
  if (log.value && log.value != INVALID_HANDLE_VALUE)
  {
    CloseHandle(log.value);
    log.value = nullptr;
  }
  if (!created)
  {
    return kRunFailedToStart;
  }
  Handle child{process.hProcess};
  Handle thread{process.hThread};
  Handle job{CreateJobObjectW(nullptr, nullptr)};
  if (job.value && !AssignProcessToJobObject(job.value, process.hProcess))
  {
    CloseHandle(job.value);
    job.value = nullptr;
  }
  ResumeThread(process.hThread);
  while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT)
  {
    if (state->cancel.load())
    {
      if (job.value)
      {
        TerminateJobObject(job.value, 1);
      }
      else
      {
        TerminateProcess(process.hProcess, 1);
      }
      WaitForSingleObject(process.hProcess, 5000);
      return kRunCancelled;
    }
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code))
  {
    return kRunFailedToStart;
  }
  return static_cast<int>(code);
}

int lock_file(const std::filesystem::path& path, std::string& error)
{
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
  {
    s_lock_handle = handle;
    return 0;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
  {
    return 1;
  }
  error = "cannot open " + platform::path_to_utf8(path) + " (Windows error " + std::to_string(code) + ")";
  return 2;
}

bool open_folder(const std::filesystem::path& folder)
{
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace vesk::firstrun

namespace vesk::ui
{

bool open_file_dialog(std::string& path, std::string& error)
{
  error.clear();
  wchar_t file[32768] = {};
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.lpstrFilter = L"N64 ROM\0*.z64;*.n64;*.v64\0";
  dialog.lpstrFile = file;
  dialog.nMaxFile = static_cast<DWORD>(std::size(file));
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (GetOpenFileNameW(&dialog))
  {
    path = platform::path_to_utf8(std::filesystem::path(file));
    return true;
  }
  if (CommDlgExtendedError() != 0)
  {
    error = "the file dialog failed";
  }
  return false;
}

} // namespace vesk::ui

#endif
