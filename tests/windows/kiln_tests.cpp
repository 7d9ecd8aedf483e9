// The renderer's Win32 files with their real system calls: mapped files, thread names and priorities, the local
// application data folder and the compiler libraries beside the renderer's module.
#include "common/platform.h"
#include "kiln/base/LocalAppData.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/shaders/DynamicLibraries.h"
#include "kiln/textures/FileSystem.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <string>
#include <thread>
#include <windows.h>

namespace
{

namespace fs = std::filesystem;
using vesk::test::kNonAsciiName;
using vesk::test::kNonAsciiWideName;
using vesk::test::NonAsciiFolder;

// The mapping must cover the whole file and leave it readable by others while mapped; close must
// reset data and size and let go of the file so that it can be deleted.
TEST(KilnWin32MappedFile, MapsAWholeFileAndNamesTheStepThatFails)
{
  NonAsciiFolder folder;
  const fs::path file = folder / (kNonAsciiName + ".ktz");
  const std::string bytes = "PK\x03\x04 texture pack bytes " + kNonAsciiName;
  vesk::test::write_file(file, bytes);
  {
    Kiln::MappedFile mapping;
    ASSERT_TRUE(mapping.open(file));
    ASSERT_EQ(mapping.size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()), bytes.size()), bytes);
    // Others may read the file while it is mapped.
    EXPECT_EQ(vesk::test::read_file(file), bytes);
    mapping.close();
    EXPECT_EQ(mapping.data(), nullptr);
    EXPECT_EQ(mapping.size(), 0u);
  }
  EXPECT_TRUE(fs::remove(file)) << "the mapping let go of the file";

  struct Case
  {
    fs::path path;
    std::string printed;
  };
  // An empty file opens but cannot be mapped, so the second case fails at CreateFileMappingW
  // rather than at CreateFileW; each message names the call that failed and its error number.
  vesk::test::write_file(folder / "empty.ktz", "");
  const Case cases[] = {
      {folder / "missing.ktz",
       "CreateFileW for " + vesk::platform::path_to_utf8(folder / "missing.ktz") + " failed with error 2.\n"},
      {folder / "empty.ktz", "CreateFileMappingW failed with error 1006.\n"}};
  for (const Case& c : cases)
  {
    Kiln::MappedFile mapping;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mapping.open(c.path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(mapping.data(), nullptr);
  }
}

// GetThreadDescription is looked up at run time rather than linked; when it is absent or fails, a
// marker text is returned that cannot equal the expected name, so the test fails.
std::wstring threadDescription()
{
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto s_getDescription = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR description = nullptr;
  if (!s_getDescription || FAILED(s_getDescription(GetCurrentThread(), &description)))
    return L"(no description)";
  std::wstring text = description;
  // The system allocates the description, and the caller must free it with LocalFree.
  LocalFree(description);
  return text;
}

TEST(KilnWin32Threads, NamesAndPrioritiesReachTheSystem)
{
  std::wstring named;
  std::wstring afterBadName;
  std::vector<std::pair<int, int>> priorities;
  // Runs on a new thread so that the test runner's own thread keeps its name and priority.
  std::thread(
      [&]
      {
        Kiln::setCurrentThreadName(("Texture Loader " + kNonAsciiName).c_str());
        named = threadDescription();
        // Text that is not UTF-8 names nothing; the thread keeps its name.
        Kiln::setCurrentThreadName("bad \xff name");
        afterBadName = threadDescription();
        // Each level from 0 through Highest is set and then read back from the system, next to the
        // value win32ThreadPriority gives for it.
        for (uint32_t level = 0; level <= uint32_t(Kiln::ThreadPriority::Highest); level++)
        {
          const auto priority = Kiln::ThreadPriority(level);
          Kiln::setCurrentThreadPriority(priority);
          priorities.emplace_back(GetThreadPriority(GetCurrentThread()), Kiln::win32ThreadPriority(priority));
        }
      })
      .join();
  EXPECT_EQ(named, L"Texture Loader " + kNonAsciiWideName);
  EXPECT_EQ(afterBadName, named);
  for (const auto& [shown, asked] : priorities)
    EXPECT_EQ(shown, asked);
  // Six entries means the levels 0 to 5, so Highest is level 5.
  EXPECT_EQ(priorities.size(), 6u);
}

TEST(KilnWin32Folders, LocalAppDataIsTheSystemsKnownFolder)
{
  // The variable is not what the known folder is read from.
  const vesk::test::ScopedEnv variable("LOCALAPPDATA", "C:\\elsewhere");
  // The expected path is the known folder plus the name, given as UTF-8 on one side and as UTF-16
  // on the other, so both must convert to the same path.
  wchar_t shell[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell), S_OK);
  EXPECT_EQ(Kiln::getLocalAppDataPath(kNonAsciiName), fs::path(shell) / kNonAsciiWideName);
  EXPECT_EQ(Kiln::getLocalAppDataPath("kiln"), fs::path(shell) / "kiln");
}

TEST(KilnWin32Libraries, TheCompilerLibrariesAreLookedForBesideTheModule)
{
  ASSERT_EQ(Kiln::dynamicLibraries.size(), 2u);
  EXPECT_STREQ(Kiln::dynamicLibraries[0].name, "dxil.dll");
  EXPECT_STREQ(Kiln::dynamicLibraries[1].name, "dxcompiler.dll");
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const fs::path beside = fs::path(self).parent_path() / "dxil.dll";
  // dxil.dll must be missing beside the test program, so loading fails and the message shows the
  // path where it was looked for.
  ASSERT_FALSE(fs::exists(beside));
  testing::internal::CaptureStderr();
  // Failing with the full path beside the program in the message shows that the libraries are
  // looked for there and not through the search path.
  EXPECT_FALSE(Kiln::loadDynamicLibraries());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "LoadLibraryW with path " + vesk::platform::path_to_utf8(beside) + " failed with error code 0x7E\n");
}

} // namespace
