// Entry of every test binary: the environment the tests rely on, also when a binary is run by hand.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <unistd.h>

int main(int argc, char** argv)
{
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("VESK_SOURCE_DIR", VESK_TEST_SOURCE_DIR, 0);
  setenv("VESK_BUILD_DIR", VESK_TEST_BUILD_DIR, 0);
  // Names this run's temporary folders (tests/support/test_files.h); a death test's child inherits it and
  // so finds its parent's folders.
  setenv("VESK_TEST_RUN_ID", std::to_string(getpid()).c_str(), 0);
  // Temporary folders (::testing::TempDir) inside the build folder, so that test runs of two checkouts on
  // one machine do not share the folders their tests name.
  if (!std::getenv("TEST_TMPDIR"))
  {
    const std::filesystem::path folder = std::filesystem::path(VESK_TEST_BUILD_DIR) / "test-tmp";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec)
      setenv("TEST_TMPDIR", folder.c_str(), 0);
  }
  // One lavapipe shader cache for every test of this build and the programs they run (tests/support/shader_cache.h).
  setenv("MESA_SHADER_CACHE_DIR",
         (std::filesystem::path(VESK_TEST_BUILD_DIR) / "test-tmp" / "mesa-shader-cache").c_str(), 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
