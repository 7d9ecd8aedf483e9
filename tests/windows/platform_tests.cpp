// The Win32 platform layer and process runner with their real system calls: UTF-8 and UTF-16 paths and command
// lines, the folders, thread names, the RDRAM reservation, libraries and child processes.
#include "common/platform.h"
#include "common/platform_private.h"
#include "common/process.h"
#include "host/firstrun/first_run_private.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <shlobj.h>
#include <system_error>
#include <thread>
#include <windows.h>

namespace
{

namespace fs = std::filesystem;
namespace platform = vesk::platform;
using vesk::test::kNonAsciiName;
using vesk::test::kNonAsciiWideName;
using vesk::test::NonAsciiFolder;
using vesk::test::read_file;

fs::path child_program()
{
  // Builds the helper child's path by joining the name from the VESK_WIN32_CHILD build macro onto
  // the folder that platform::executable_folder reports, so every test below starts the same
  // helper program.
  return platform::executable_folder(nullptr) / VESK_WIN32_CHILD;
}

// The NUL-ended texts the child wrote.
std::vector<std::string> read_texts(const fs::path& path)
{
  // Splits the file's bytes at each NUL. The child ends every text with one, so the file
  // "a\0\0b\0" gives {"a", "", "b"}. That is how an empty argument stays distinct from a missing
  // one.
  std::vector<std::string> texts;
  const std::string bytes = read_file(path);
  for (std::size_t start = 0; start < bytes.size();)
  {
    const std::size_t end = bytes.find('\0', start);
    texts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

// Sets a variable to a UTF-16 value for one scope; an empty value removes it.
class ScopedWideEnv
{
public:
  // Keeps the earlier value, or an empty string when the variable was unset. The destructor's
  // _wputenv_s then restores it, and an empty saved value removes the variable again.
  ScopedWideEnv(const wchar_t* name, const std::wstring& value) : m_name(name)
  {
    if (const wchar_t* old = _wgetenv(name))
      m_old = old;
    _wputenv_s(name, value.c_str());
  }
  ~ScopedWideEnv() { _wputenv_s(m_name, m_old.c_str()); }
  ScopedWideEnv(const ScopedWideEnv&) = delete;
  ScopedWideEnv& operator=(const ScopedWideEnv&) = delete;

private:
  // Holds only the pointer, so the name must outlive the object; the tests pass string literals.
  const wchar_t* m_name;
  std::wstring m_old;
};

class ScopedCwd
{
public:
  // Saves the current directory before changing it, so the destructor can restore it even when an
  // assertion leaves the test early.
  explicit ScopedCwd(const fs::path& path) : m_old(fs::current_path()) { fs::current_path(path); }
  ~ScopedCwd() { fs::current_path(m_old); }

private:
  fs::path m_old;
};

TEST(Win32Platform, Utf8PathsAreExactUtf16)
{
  NonAsciiFolder folder;
  EXPECT_EQ(folder.path().filename().wstring(), kNonAsciiWideName);
  EXPECT_EQ(platform::path_to_utf8(folder.path().filename()), kNonAsciiName);

  const std::string name = platform::path_to_utf8(folder.path()) + "\\" + kNonAsciiName + ".txt";
  // Opens the file with a UTF-8 name built by hand from path_to_utf8 and the UTF-8 name. It is
  // then read back through path_from_utf8, so both directions must agree byte for byte.
  std::FILE* file = platform::open_file_utf8(name, "w");
  ASSERT_NE(file, nullptr);
  std::fputs("ok", file);
  std::fclose(file);
  EXPECT_EQ(read_file(platform::path_from_utf8(name)), "ok");
  // The system lists the name as it was given.
  WIN32_FIND_DATAW found{};
  // Wildcard search in the test's own folder, where this is the only .txt file written. The first
  // match is therefore the name as stored on disk.
  const HANDLE search = FindFirstFileW((folder.path() / L"*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), kNonAsciiWideName + L".txt");
  // Opening for reading under a folder that does not exist must give nullptr, not create anything.
  EXPECT_EQ(platform::open_file(folder.path() / "missing" / "x", "r"), nullptr);
}

TEST(Win32Process, ArgumentsReachTheChildUnchanged)
{
  NonAsciiFolder folder;
  // Each entry stresses a Windows quoting rule: an empty argument, spaces, embedded quotes, a
  // trailing backslash before the closing quote, backslashes followed by a quote, a tab, a lone
  // quote, a lone backslash, and non-ASCII text with quotes.
  const std::vector<std::string> passed = {"plain",
                                           "",
                                           "a b",
                                           "say \"hi\"",
                                           "C:\\My Dir\\",
                                           "a\\\\\"b",
                                           "no\\space\\",
                                           "tab\there",
                                           "\"",
                                           "\\",
                                           kNonAsciiName + " \"" + kNonAsciiName + "\""};
  // The child's "args" mode writes every argument after the output path to that file, each
  // NUL-ended. The file must therefore equal the passed list exactly.
  std::vector<std::string> args = {platform::path_to_utf8(child_program()), "args",
                                   platform::path_to_utf8(folder / "args.txt")};
  args.insert(args.end(), passed.begin(), passed.end());
  ASSERT_EQ(vesk::run_process(args), 0);
  EXPECT_EQ(read_texts(folder / "args.txt"), passed);
}

// Runs a wide command line with standard error going to a file; the exit code, or -1 when it could not start.
long run_wide_command_line(std::wstring line, const fs::path& error_file)
{
  // The handle is made inheritable, and CreateProcessW is called with bInheritHandles TRUE.
  // Without both, the child could not write its standard error to the file.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE error = CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (error == INVALID_HANDLE_VALUE)
    return -1;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // With STARTF_USESTDHANDLES set, the zeroed input and output handles go to the child as well;
  // only standard error is given a real handle.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command-line buffer. That is why the line is taken by value
  // and passed through data(), not as a literal.
  const BOOL created = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &process);
  // The parent's copy is closed at once. The child holds its own inherited handle, so the file
  // stays open only as long as the child runs.
  CloseHandle(error);
  if (!created)
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(code);
}

// Text that is not valid UTF-8 or UTF-16 is refused everywhere alike, never replaced by U+FFFD.
TEST(Win32Text, InvalidTextIsRefusedByEveryConversion)
{
  // Valid text converts exactly first, so the refusals below cannot come from a conversion that
  // fails on everything.
  EXPECT_EQ(vesk::platform::detail::widen(kNonAsciiName), kNonAsciiWideName);
  EXPECT_EQ(vesk::platform::detail::narrow(kNonAsciiWideName), kNonAsciiName);
  // Counts as refused only a filesystem_error carrying illegal_byte_sequence. A conversion that
  // returns, even with U+FFFD in its result, gives false. Any other exception type leaves the
  // test.
  const auto refused = [](auto convert)
  {
    try
    {
      convert();
    }
    catch (const std::filesystem::filesystem_error& error)
    {
      return error.code() == std::errc::illegal_byte_sequence;
    }
    return false;
  };
  // Five byte sequences that are not valid UTF-8; two are labelled in their own text as an encoded
  // surrogate and an overlong form.
  const char* const bad_utf8[] = {"\xff", "name\xc3", "\xed\xa0\x80 surrogate", "\xc0\xaf overlong", "Gr\xfc\xdf"};
  for (const std::string text : bad_utf8)
  {
    EXPECT_TRUE(refused([&] { vesk::platform::detail::widen(text); })) << text;
    EXPECT_TRUE(refused([&] { platform::path_from_utf8(text); })) << text;
  }
  // The last literal is split in two. A hex escape takes every hex digit that follows, and 'b' is
  // one, so the split keeps the surrogate apart from the b.
  const std::wstring bad_utf16[] = {std::wstring(L"lone \xD800"), std::wstring(L"\xDC00 low"),
                                    std::wstring(L"a\xD83C"
                                                 L"b")};
  for (const std::wstring& text : bad_utf16)
  {
    // Streams the element's index, found by pointer difference, because the invalid text itself
    // cannot be printed usefully.
    EXPECT_TRUE(refused([&] { vesk::platform::detail::narrow(text); })) << &text - bad_utf16;
    EXPECT_TRUE(refused([&] { platform::path_to_utf8(fs::path(text)); })) << &text - bad_utf16;
  }
  // A bad argument must stop the run before any process exists. The relative "out.txt" is never
  // written.
  EXPECT_EQ(platform::run_process({platform::path_to_utf8(child_program()), "args", "out.txt", "\xff"}, {}),
            vesk::kProcessFailedToStart);
}

TEST(Win32Text, AnArgumentWithALoneSurrogateEndsTheProgramNamingIt)
{
  NonAsciiFolder folder;
  const fs::path out = folder / "args.txt";
  const std::wstring start = L"\"" + child_program().wstring() + L"\" args \"" + out.wstring() + L"\" ";
  // A valid non-ASCII argument is checked first, so the second run's failure is known to come from
  // the surrogate alone.
  ASSERT_EQ(run_wide_command_line(start + L"\"" + kNonAsciiWideName + L".z64\"", folder / "valid.txt"), 0);
  EXPECT_EQ(read_texts(out), std::vector<std::string>{kNonAsciiName + ".z64"});
  // The file is removed so that the check below can tell whether the second run wrote anything.
  fs::remove(out);

  // Counting the program as argument 0 gives args 1, the output path 2, plain 3 and the quoted ROM
  // name 4. That matches "argument 4" in the expected message.
  EXPECT_EQ(run_wide_command_line(start + L"plain \"rom\xD800.z64\"", folder / "err.txt"), 2);
  EXPECT_EQ(read_file(folder / "err.txt"),
            "argument 4 of the command line is not valid Unicode text: \"rom\xef\xbf\xbd.z64\"\r\n");
  EXPECT_FALSE(fs::exists(out)) << "the child went on with another name";
}

TEST(Win32Process, AProgramInANonAsciiFolderFindsItsFolders)
{
  NonAsciiFolder folder;
  const fs::path bin = folder / "bin dir";
  fs::create_directories(bin);
  // The copy runs from a folder whose path has non-ASCII text and a space. Its own folder lookups
  // must handle both.
  fs::copy_file(child_program(), bin / "child.exe");
  ASSERT_EQ(vesk::run_process(
                {platform::path_to_utf8(bin / "child.exe"), "folders", platform::path_to_utf8(folder / "folders.txt")}),
            0);
  const std::vector<std::string> folders = read_texts(folder / "folders.txt");
  ASSERT_EQ(folders.size(), 2u);
  // fs::equivalent compares file identity, not spelling, so case or short-name differences in the
  // reported folder do not matter.
  EXPECT_EQ(fs::equivalent(platform::path_from_utf8(folders[0]), bin), true) << folders[0];
  EXPECT_EQ(platform::path_from_utf8(folders[1]).filename(), "resources");
  EXPECT_EQ(fs::equivalent(platform::path_from_utf8(folders[1]).parent_path(), bin), true) << folders[1];
}

TEST(Win32Process, TheLogTakesBothStreamsAndTheExitCodeComesBack)
{
  NonAsciiFolder folder;
  const fs::path log = folder / (kNonAsciiName + ".log");
  // The log already holds a line. Each run must add to it and never truncate it.
  vesk::test::write_file(log, "before\n");
  struct Case
  {
    const char* code;
    int expected;
  };
  // 0xC0000005 does not fit a positive int. The cast gives a negative value, and the runner must
  // return all 32 bits of the exit code unchanged.
  const Case cases[] = {{"0", 0}, {"3", 3}, {"255", 255}, {"0xC0000005", static_cast<int>(0xC0000005u)}};
  std::string expected_log = "before\n";
  for (const Case& c : cases)
  {
    EXPECT_EQ(platform::run_process({platform::path_to_utf8(child_program()), "streams", c.code}, log), c.expected)
        << c.code;
    // Four cases give "before\n" followed by four copies of "out\nerr\n".
    expected_log += "out\nerr\n";
  }
  EXPECT_EQ(read_file(log), expected_log);
  EXPECT_EQ(platform::run_process({"cmd", "/c", "exit 7"}, {}), 7) << "the program is looked up on PATH";
  // An empty argument list has no program, so it reports a failed start, as a missing executable
  // does.
  EXPECT_EQ(platform::run_process({}, {}), vesk::kProcessFailedToStart);
  EXPECT_EQ(platform::run_process({platform::path_to_utf8(folder / "no-such-tool.exe")}, {}),
            vesk::kProcessFailedToStart);
}

TEST(Win32Process, CaptureFilesAndACancelledGroup)
{
  NonAsciiFolder folder;
  vesk::ProcessOptions capture;
  capture.stdout_path = folder / "out.txt";
  capture.stderr_path = folder / "err.txt";
  // Standard input is set to null while the two output streams go to separate files. Exit code 5
  // is passed through.
  capture.null_stdin = true;
  EXPECT_EQ(vesk::run_process({platform::path_to_utf8(child_program()), "streams", "5"}, capture), 5);
  EXPECT_EQ(read_file(folder / "out.txt"), "out\n");
  EXPECT_EQ(read_file(folder / "err.txt"), "err\n");
}

// Output kept by the runner comes through a pipe: the log gets it as it comes, and it is kept where the log cannot
// be opened, with or without a cancel flag.
TEST(Win32Process, KeptOutputComesThroughAPipeToTheLog)
{
  NonAsciiFolder folder;
  std::atomic<bool> cancel{false};
  std::string output = "an earlier run's";
  vesk::ProcessOptions options;
  options.output = &output;
  options.log_path = folder / (kNonAsciiName + ".log");
  EXPECT_EQ(vesk::run_process({platform::path_to_utf8(child_program()), "streams", "3"}, options), 3);
  EXPECT_EQ(output, "out\nerr\n");
  EXPECT_EQ(read_file(options.log_path), "out\nerr\n");
  // A log under a missing folder cannot be opened. The run still succeeds and still fills output,
  // which again holds exactly one run's text, not two.
  options.log_path = folder / "missing" / "tool.log";
  options.cancel = &cancel;
  EXPECT_EQ(vesk::run_process({platform::path_to_utf8(child_program()), "streams", "0"}, options), 0);
  EXPECT_EQ(output, "out\nerr\n");
}

// A cancelled run ends the child and the grandchild it started; every wait is bounded and says what it waited for.
TEST(Win32Process, ACancelEndsTheChildAndItsChildren)
{
  NonAsciiFolder folder;
  // The event name carries this process's id, so parallel test processes do not share an event.
  const std::string event_name = "vesk-tree-" + std::to_string(GetCurrentProcessId());
  const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, vesk::platform::detail::widen(event_name).c_str());
  ASSERT_NE(started, nullptr);
  // Shared with the run's thread, which outlives the test when the run never returns.
  struct Run
  {
    // Kept in a shared_ptr that the detached thread copies. The flag, options and promise stay
    // alive even if the test returns first.
    std::atomic<bool> cancel{false};
    vesk::ProcessOptions options;
    std::promise<int> result;
  };
  const auto run = std::make_shared<Run>();
  // The child and the grandchild it starts share a group that the runner controls, so a cancel can
  // end both.
  run->options.own_group = true;
  run->options.cancel = &run->cancel;
  std::future<int> answer = run->result.get_future();
  std::thread([run, args = std::vector<std::string>{platform::path_to_utf8(child_program()), "tree",
                                                    platform::path_to_utf8(folder / "ids.txt"), event_name}]
              { run->result.set_value(vesk::run_process(args, run->options)); })
      .detach();

  const DWORD bound_ms = 60000;
  const bool tree_started = WaitForSingleObject(started, bound_ms) == WAIT_OBJECT_0;
  CloseHandle(started);
  std::vector<HANDLE> tree;
  if (tree_started)
  {
    // The child writes its own id and the grandchild's id, NUL-ended. The handles are opened
    // before the cancel, while both processes still exist.
    for (const std::string& id : read_texts(folder / "ids.txt"))
      tree.push_back(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(id)));
  }
  // Cancel is set even when the tree never started, so the detached run is asked to stop in every
  // case.
  run->cancel = true;
  // One bound for everything the cancel brings about, so a cancel that ends nothing fails well within the entry's
  // own time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  // Each wait gets whatever remains of the single deadline, clamped at zero. If the answer took
  // 59.5 s, the first process wait gets about 500 ms and any later one only polls.
  const auto left_ms = [&deadline]
  {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  };
  const bool answered = answer.wait_until(deadline) == std::future_status::ready;
  std::vector<bool> ended;
  for (HANDLE process : tree)
  {
    ended.push_back(process && WaitForSingleObject(process, left_ms()) == WAIT_OBJECT_0);
    if (process)
    {
      // Each process is ended after the check whether or not it stopped by itself, so a failing
      // run leaves nothing behind.
      TerminateProcess(process, 1);
      CloseHandle(process);
    }
  }
  // The assertions come only after the cleanup, because an ASSERT returns from the test and would
  // skip the TerminateProcess calls.
  ASSERT_TRUE(tree_started) << "the child did not start its grandchild within " << bound_ms << " ms";
  ASSERT_TRUE(answered) << "the cancelled run did not return within " << bound_ms << " ms";
  EXPECT_EQ(answer.get(), vesk::kProcessCancelled);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_TRUE(ended[0]) << "the child still runs " << bound_ms << " ms after the cancel";
  EXPECT_TRUE(ended[1]) << "the grandchild still runs " << bound_ms << " ms after the cancel";
}

// A program ended from outside (TerminateProcess: none of its code runs) while the runner waits for its child: the
// child ends with it, and in a group of its own, what the child started ends too.
TEST(Win32Process, AChildEndsWithAKilledProgram)
{
  NonAsciiFolder folder;
  for (const bool own_group : {false, true})
  {
    SCOPED_TRACE(own_group ? "in a group of its own" : "alone");
    const fs::path ids = folder / (own_group ? "group.txt" : "plain.txt");
    const std::string event_name =
        "vesk-killed-" + std::to_string(GetCurrentProcessId()) + (own_group ? "-group" : "-plain");
    const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, vesk::platform::detail::widen(event_name).c_str());
    ASSERT_NE(started, nullptr);
    // The line is built with the same quote_command_line function the runner uses, then started
    // directly. The program runs outside any runner in this process.
    std::wstring line = vesk::platform::detail::widen(
        platform::quote_command_line({platform::path_to_utf8(child_program()), "run", own_group ? "group" : "plain",
                                      platform::path_to_utf8(ids), event_name}));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION program{};
    // Handles are not inherited, so the killed program shares nothing with this test process.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &program));
    CloseHandle(program.hThread);
    const DWORD bound_ms = 60000;
    const bool tree_started = WaitForSingleObject(started, bound_ms) == WAIT_OBJECT_0;
    CloseHandle(started);
    // TerminateProcess ends the program without running any of its code, so only system-level ties
    // can end the child.
    TerminateProcess(program.hProcess, 9);
    // The wait lets the program's end, and whatever it triggers, happen before the child's and
    // grandchild's ids are checked.
    WaitForSingleObject(program.hProcess, bound_ms);
    CloseHandle(program.hProcess);
    ASSERT_TRUE(tree_started) << "the child did not start within " << bound_ms << " ms";
    const std::vector<std::string> tree = read_texts(ids);
    ASSERT_EQ(tree.size(), 2u);
    for (std::size_t i = 0; i < tree.size(); ++i)
    {
      const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(tree[i]));
      // Processes expected to end get the full bound. A grandchild outside a group is only polled
      // with 0 ms and is then ended, with no expectation checked.
      const bool ended = !process || WaitForSingleObject(process, i == 0 || own_group ? bound_ms : 0) == WAIT_OBJECT_0;
      if (process)
      {
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
      if (i == 0 || own_group)
      {
        EXPECT_TRUE(ended) << (i == 0 ? "the child" : "the grandchild") << " outlived the program";
      }
    }
  }
}

TEST(Win32Process, TheFirstRunLockIsHeldAgainstOtherProcessesOnly)
{
  NonAsciiFolder folder;
  const fs::path lock = folder / "vesk3.lock";
  const std::vector<std::string> take = {platform::path_to_utf8(child_program()), "lock", platform::path_to_utf8(lock)};
  // The child takes the lock and exits with 0; the lock must end with that process.
  EXPECT_EQ(vesk::run_process(take), 0) << "a child's lock ends with it";
  // Held by a process of its own (a death-test child), so the lock ends before the folder is removed.
  const auto hold_and_try = [&]
  {
    std::string error;
    // Inside the death-test process, the lock is taken directly; exit 10 marks a failure to take
    // it. The child it then starts must find the lock held and exit with 1.
    if (vesk::firstrun::lock_file(lock, error) != 0)
      std::exit(10);
    std::exit(vesk::run_process(take));
  };
  EXPECT_EXIT(hold_and_try(), ::testing::ExitedWithCode(1), "") << "held, and not handed to the holder's children";
  std::string error;
  const fs::path missing = folder / "missing" / "vesk3.lock";
  // A path under a missing folder returns 2. The message carries the system error code for a path
  // that cannot be found.
  EXPECT_EQ(vesk::firstrun::lock_file(missing, error), 2);
  EXPECT_EQ(error, "cannot open " + platform::path_to_utf8(missing) + " (Windows error 3)");
}

TEST(Win32Platform, ProcessStartKeepsRedirectedStreamsAndPrintsUtf8)
{
  NonAsciiFolder folder;
  const fs::path log = folder / "console.log";
  const std::vector<std::string> args = {platform::path_to_utf8(child_program()), "console",
                                         platform::path_to_utf8(folder / "console.txt")};
  vesk::ProcessOptions options;
  options.log_path = log;
  ASSERT_EQ(vesk::run_process(args, options), 0);
  EXPECT_EQ(read_file(log), kNonAsciiName);
  // The child's "console" mode writes the console code page and then a driver name. With the
  // inherited environment it reports "dummy".
  EXPECT_EQ(read_texts(folder / "console.txt"), (std::vector<std::string>{"65001", "dummy"}))
      << "a driver the user set is kept";

  // A replaced environment holding only these two variables makes the child report "wasapi"
  // instead of "dummy".
  const std::vector<std::string> environment = {"SystemRoot=C:\\windows", "PATH=C:\\windows\\system32"};
  options.environment = &environment;
  ASSERT_EQ(vesk::run_process(args, options), 0);
  EXPECT_EQ(read_texts(folder / "console.txt"), (std::vector<std::string>{"65001", "wasapi"}));
}

TEST(Win32Platform, SettingsFolderSearch)
{
  NonAsciiFolder folder;
  const fs::path work = folder / "work";
  fs::create_directories(work);
  ScopedCwd cwd(work);
  {
    // A set LOCALAPPDATA decides the folder. The second argument is appended as the folder's name.
    ScopedWideEnv local(L"LOCALAPPDATA", (folder.path() / "local").wstring());
    EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"), folder.path() / "local" / "VESK3-64Darive");
  }
  {
    // An empty value removes the variable, so the lookup falls back to the shell's local
    // application-data folder.
    ScopedWideEnv local(L"LOCALAPPDATA", L"");
    wchar_t shell[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell), S_OK);
    EXPECT_EQ(platform::app_data_folder("vesk3", "VESK3-64Darive"), fs::path(shell) / "VESK3-64Darive");
  }
  // A portable.txt in the current directory takes precedence, and the folder becomes that
  // directory.
  vesk::test::write_file(work / "portable.txt", "");
  EXPECT_TRUE(fs::equivalent(platform::app_data_folder("vesk3", "VESK3-64Darive"), work));
}

TEST(Win32Platform, ThreadNamesReachTheSystemWhole)
{
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time rather than linked, so the test can skip on systems that lack the
  // function.
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (!get_description)
    GTEST_SKIP() << "GetThreadDescription is missing";
  // Long and non-ASCII on purpose: the system-side description must come back whole, not truncated
  // or mangled.
  const std::string name = "Game Thread " + kNonAsciiName + " 1234567890";
  std::string kept;
  std::wstring shown;
  std::thread(
      [&]
      {
        platform::set_thread_name(name);
        kept = platform::current_thread_name();
        PWSTR description = nullptr;
        if (SUCCEEDED(get_description(GetCurrentThread(), &description)))
        {
          shown = description;
          LocalFree(description);
        }
      })
      .join();
  EXPECT_EQ(kept, name);
  EXPECT_EQ(shown, L"Game Thread " + kNonAsciiWideName + L" 1234567890");
}

// A thread_local object that counts, when its thread ends, whether its storage still held it.
constexpr std::uint64_t kProbeWord = 0x5A17E0C3D2B1A09Full;
std::atomic<int> s_probes_whole{0};
std::atomic<int> s_probes_freed{0};

struct ThreadEndProbe
{
  std::array<std::uint64_t, 32> words;
  // Fills every word with one pattern. The destructor sorts the probe into whole or freed by
  // whether all 32 words still match.
  ThreadEndProbe() { words.fill(kProbeWord); }
  ~ThreadEndProbe()
  {
    const bool whole = std::all_of(words.begin(), words.end(), [](std::uint64_t word) { return word == kProbeWord; });
    (whole ? s_probes_whole : s_probes_freed).fetch_add(1);
  }
};

thread_local ThreadEndProbe t_probe;

TEST(Win32Platform, ThreadLocalObjectsAreWholeWhenTheirThreadEnds)
{
  constexpr int threads = 8;
  for (int i = 0; i < threads; ++i)
    std::thread([] { t_probe.words[0] = kProbeWord; }).join();
  EXPECT_EQ(s_probes_freed.load(), 0);
  EXPECT_EQ(s_probes_whole.load(), threads);
}

TEST(Win32Platform, RdramReservationCommitsProtectsAndReleases)
{
  // 4 << 30 is 4 GiB reserved, and 512 << 20 is 512 MiB committed out of it.
  constexpr std::size_t reserve = std::size_t(4) << 30;
  constexpr std::size_t commit = std::size_t(512) << 20;
  const auto protection = [](const void* address)
  {
    MEMORY_BASIC_INFORMATION info{};
    // A failed query returns a zeroed record, so every field check below fails rather than reading
    // garbage.
    return VirtualQuery(address, &info, sizeof(info)) == sizeof(info) ? info : MEMORY_BASIC_INFORMATION{};
  };
  auto* base = static_cast<std::uint8_t*>(platform::reserve_memory(reserve));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(protection(base).Protect, static_cast<DWORD>(PAGE_NOACCESS));
  ASSERT_TRUE(platform::commit_memory(base, commit));
  base[0] = 1;
  base[commit - 1] = 2;
  EXPECT_EQ(base[0] + base[commit - 1], 3);
  EXPECT_EQ(protection(base).Protect, static_cast<DWORD>(PAGE_READWRITE));
  // The region size equals the commit, which shows only the first 512 MiB changed state.
  EXPECT_EQ(protection(base).RegionSize, commit);
  EXPECT_EQ(protection(base + commit).Protect, static_cast<DWORD>(PAGE_NOACCESS));
  ASSERT_TRUE(platform::make_code_executable(base, 4096));
  EXPECT_EQ(protection(base).Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  ASSERT_TRUE(platform::make_code_writable(base, 4096));
  EXPECT_EQ(protection(base).Protect, static_cast<DWORD>(PAGE_READWRITE));
  // Switching to executable and back must keep the page's bytes.
  EXPECT_EQ(base[0], 1);
  ASSERT_TRUE(platform::release_memory(base, reserve));
  EXPECT_EQ(protection(base).State, static_cast<DWORD>(MEM_FREE));
}

TEST(Win32Platform, LibrariesAndTheirFailures)
{
  std::string error;
  NonAsciiFolder folder;
  // A DLL that does not exist must give nullptr and fill error with the LoadLibrary failure and
  // its code.
  EXPECT_EQ(platform::load_library(folder / "nothing.dll", error), nullptr);
  EXPECT_EQ(error, "LoadLibrary failed, error 126");
  error.clear();
  platform::LibraryHandle kernel = platform::load_library("kernel32.dll", error);
  ASSERT_NE(kernel, nullptr) << error;
  EXPECT_NE(platform::get_symbol(kernel, "GetTickCount"), nullptr);
  EXPECT_EQ(platform::get_symbol(kernel, "NoSuchSymbolHere"), nullptr);
  platform::free_library(kernel);
  // The extension has no leading dot.
  EXPECT_STREQ(platform::library_extension(), "dll");
}

TEST(Win32Platform, ClockAndSleep)
{
  const std::uint64_t start = platform::monotonic_ns();
  platform::sleep_ms(2);
  // 2 ms is 2,000,000 ns, the least that sleep_ms(2) must let pass on the monotonic clock.
  EXPECT_GE(platform::monotonic_ns() - start, 2000000u);
  EXPECT_EQ(platform::process_id(), GetCurrentProcessId());
}

} // namespace
