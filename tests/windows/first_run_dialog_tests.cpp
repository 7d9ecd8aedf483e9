// The first-run window's Win32 dialogs, driven as a person would: the file-open dialog is answered from a hook
// on the thread that opens it (a typed name and OK, or Cancel), and the folder opener refuses a missing folder.
#include "common/platform.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/ui_window.h"
#include "tests/support/test_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
// clang-format off
#include <windows.h>
#include <dlgs.h>
// clang-format on

namespace
{

namespace fs = std::filesystem;
using vesk::test::kNonAsciiName;
using vesk::test::NonAsciiFolder;

// What the hook does to the dialog boxes this thread opens: in the first, type the name (when given) and press
// the button; any later one (a complaint about the name) is closed, and the first one cancelled, so the test
// ends and says so.
struct DialogAnswer
{
  std::wstring name;
  int button = IDCANCEL;
  int dialogs = 0;
  HWND first = nullptr;
};

DialogAnswer* s_answer = nullptr;
HHOOK s_hook = nullptr;

LRESULT CALLBACK on_window_event(int code, WPARAM wparam, LPARAM lparam)
{
  const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
  wchar_t name[16] = {};
  if (code == HC_ACTION && s_answer && call->message == WM_INITDIALOG &&
      !(GetWindowLongW(call->hwnd, GWL_STYLE) & WS_CHILD) && GetClassNameW(call->hwnd, name, 16) &&
      std::wstring(name) == L"#32770")
  {
    if (s_answer->dialogs++ == 0)
    {
      s_answer->first = call->hwnd;
      // The file name box: a combo box's edit in the explorer-style dialog, an edit in the old one.
      if (!s_answer->name.empty())
      {
        SetDlgItemTextW(call->hwnd, cmb13, s_answer->name.c_str());
        SetDlgItemTextW(call->hwnd, edt1, s_answer->name.c_str());
      }
      PostMessageW(call->hwnd, WM_COMMAND, MAKEWPARAM(s_answer->button, BN_CLICKED), 0);
    }
    else
    {
      PostMessageW(call->hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      PostMessageW(s_answer->first, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
  }
  return CallNextHookEx(s_hook, code, wparam, lparam);
}

// Shows the file-open dialog with the answer hooked in; a dialog left unanswered ends the test program with a
// message after two minutes.
bool ask_for_file(DialogAnswer& answer, std::string& path, std::string& error)
{
  s_answer = &answer;
  s_hook = SetWindowsHookExW(WH_CALLWNDPROCRET, on_window_event, nullptr, GetCurrentThreadId());
  EXPECT_NE(s_hook, nullptr);
  std::promise<void> returned;
  std::thread watchdog(
      [done = returned.get_future()]
      {
        if (done.wait_for(std::chrono::seconds(120)) == std::future_status::timeout)
        {
          std::fprintf(stderr, "the file dialog was not answered within 120 s\n");
          std::_Exit(1);
        }
      });
  const bool chosen = vesk::ui::open_file_dialog(path, error);
  returned.set_value();
  watchdog.join();
  UnhookWindowsHookEx(s_hook);
  s_answer = nullptr;
  return chosen;
}

TEST(FirstRunDialogs, TheFileDialogGivesTheChosenRomOrNothing)
{
  NonAsciiFolder folder;
  // As a person types it: a full path with a drive letter.
  const fs::path rom = fs::absolute(folder / (kNonAsciiName + ".z64"));
  vesk::test::write_file(rom, "rom");

  DialogAnswer ok{rom.wstring(), IDOK};
  std::string path;
  std::string error = "old";
  EXPECT_TRUE(ask_for_file(ok, path, error));
  EXPECT_EQ(path, vesk::platform::path_to_utf8(rom));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ok.dialogs, 1) << "one dialog, no complaint about the name";

  DialogAnswer cancel{L"", IDCANCEL};
  path.clear();
  EXPECT_FALSE(ask_for_file(cancel, path, error));
  EXPECT_EQ(path, "");
  EXPECT_EQ(error, "") << "a cancel is no failure";
  EXPECT_EQ(cancel.dialogs, 1);
}

TEST(FirstRunDialogs, AMissingFolderIsNotOpened)
{
  NonAsciiFolder folder;
  EXPECT_FALSE(vesk::firstrun::open_folder(folder / "missing"));
}

} // namespace
