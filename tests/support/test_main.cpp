// Entry of every test binary: the environment the tests rely on, also when a binary is run by hand.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#if defined(_WIN32)
#include <process.h>
#else
#include "tests/support/validation_messages.h"

#include <unistd.h>
#endif

namespace
{

// Sets the variable unless the environment has it already.
void set_default(const char* name, const std::string& value)
{
#if defined(_WIN32)
  if (!std::getenv(name))
    _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 0);
#endif
}

int process_id()
{
#if defined(_WIN32)
  return _getpid();
#else
  return getpid();
#endif
}

} // namespace

int main(int argc, char** argv)
{
  set_default("SDL_AUDIODRIVER", "dummy");
  set_default("VESK_SOURCE_DIR", VESK_TEST_SOURCE_DIR);
  set_default("VESK_BUILD_DIR", VESK_TEST_BUILD_DIR);
  // Names this run's temporary folders (tests/support/test_files.h); a death test's child inherits it and
  // so finds its parent's folders.
  set_default("VESK_TEST_RUN_ID", std::to_string(process_id()));
  // Temporary folders (::testing::TempDir) inside the build folder, so that test runs of two checkouts on
  // one machine do not share the folders their tests name.
  if (!std::getenv("TEST_TMPDIR"))
  {
    const std::filesystem::path folder = std::filesystem::path(VESK_TEST_BUILD_DIR) / "test-tmp";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec)
      set_default("TEST_TMPDIR", folder.string());
  }
  // One lavapipe shader cache for every test of this build and the programs they run (tests/support/shader_cache.h).
  set_default("MESA_SHADER_CACHE_DIR",
              (std::filesystem::path(VESK_TEST_BUILD_DIR) / "test-tmp" / "mesa-shader-cache").string());
  testing::InitGoogleTest(&argc, argv);
#if defined(_WIN32)
  return RUN_ALL_TESTS();
#else
  // A death test's child, which runs this entry again, has a pipe of its own.
  vesk::test::watch_validation_messages((std::filesystem::path(testing::TempDir()) / "validation-layer").c_str());
  const int failed = RUN_ALL_TESTS();
  return vesk::test::no_validation_messages_after_tests() ? failed : 1;
#endif
}
