// Windows pieces of the first-run builder: the exclusive lock file, opening the log folder and the
// file-open dialog (tool runs go through the common process runner).
#ifdef _WIN32

// windows.h first: the other system headers need it.
// clang-format off
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
// clang-format on

#include "common/platform.h"
#include "common/regular_files.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/ui_window.h"

#include <commdlg.h>
#include <shellapi.h>
#include <windows.h>

namespace vesk::firstrun
{

namespace
{

HANDLE s_lock_handle = nullptr;

} // namespace

int lock_file(const std::filesystem::path& path, std::string& error)
{
  // A link there is opened itself, never followed, and refused: its target is not made.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE)
  {
    BY_HANDLE_FILE_INFORMATION information = {};
    if (GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    {
      s_lock_handle = handle;
      return 0;
    }
    CloseHandle(handle);
    error = "cannot open " + platform::path_to_utf8(path) + " (" + not_regular_file_text + ")";
    return 2;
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
