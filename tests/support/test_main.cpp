// Entry of every test binary: the environment the tests rely on, also when a binary is run by hand.
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("VESK_SOURCE_DIR", VESK_TEST_SOURCE_DIR, 0);
  setenv("VESK_BUILD_DIR", VESK_TEST_BUILD_DIR, 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
