// The child program of the Windows platform tests:
//   args OUT ARG...   writes the arguments after OUT, as the platform layer reads them, to OUT (each ends in NUL)
//   folders OUT       writes the executable and resources folders to OUT (each ends in NUL)
//   console OUT       prepares the process as the program's start does, prints the non-ASCII test name to standard
//                     output, and writes the console output code page and SDL_AUDIODRIVER to OUT
//   lock PATH         takes the first-run build's lock file and ends with lock_file's answer
//   streams CODE      writes "out\n" to standard output and "err\n" to standard error, ends with CODE
//   wait              waits for ever
//   tree OUT EVENT    starts a grandchild that waits, writes its own and the grandchild's process ids to OUT (each
//                     ends in NUL), sets the named event EVENT and waits for ever
//   run plain|group OUT EVENT
//                     runs this program's "tree OUT EVENT" through the process runner, in a group of its own or not,
//                     and ends with its answer
#include "common/platform.h"
#include "common/platform_private.h"
#include "common/process.h"
#include "common/regular_files.h"
#include "host/firstrun/first_run_private.h"
#include "tests/support/non_ascii_name.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace
{

namespace platform = vesk::platform;

int write_texts(const std::string& path, const std::vector<std::string>& texts)
{
  std::string bytes;
  for (const std::string& text : texts)
    bytes += text + '\0';
  return vesk::write_file(platform::path_from_utf8(path), bytes.data(), bytes.size()) ? 0 : 2;
}

void write_handle(DWORD which, const char* text)
{
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
  const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  if (args.size() >= 3 && args[1] == "args")
    return write_texts(args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  if (args.size() == 3 && args[1] == "folders")
    return write_texts(args[2], {platform::path_to_utf8(platform::executable_folder(argv[0])),
                                 platform::path_to_utf8(platform::resources_folder(argv[0]))});
  if (args.size() == 3 && args[1] == "console")
  {
    platform::detail::prepare_process();
    std::printf("%s", vesk::test::kNonAsciiName.c_str());
    std::fflush(stdout);
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return write_texts(args[2], {std::to_string(GetConsoleOutputCP()), driver ? driver : ""});
  }
  if (args.size() == 3 && args[1] == "lock")
  {
    std::string error;
    return vesk::firstrun::lock_file(platform::path_from_utf8(args[2]), error);
  }
  if (args.size() == 3 && args[1] == "streams")
  {
    write_handle(STD_OUTPUT_HANDLE, "out\n");
    write_handle(STD_ERROR_HANDLE, "err\n");
    return static_cast<int>(std::strtoul(args[2].c_str(), nullptr, 0));
  }
  if (args.size() == 4 && args[1] == "tree")
  {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION grandchild{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &grandchild))
      return 3;
    if (write_texts(args[2], {std::to_string(GetCurrentProcessId()), std::to_string(grandchild.dwProcessId)}) != 0)
      return 2;
    const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::detail::widen(args[3]).c_str());
    if (!event || !SetEvent(event))
      return 4;
    Sleep(INFINITE);
    return 0;
  }
  if (args.size() == 5 && args[1] == "run")
  {
    vesk::ProcessOptions options;
    options.own_group = args[2] == "group";
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return vesk::run_process({platform::detail::narrow(self), "tree", args[3], args[4]}, options);
  }
  if (args.size() == 2 && args[1] == "wait")
  {
    Sleep(INFINITE);
    return 0;
  }
  return 1;
}
