// general.cfg's creation goes through the checked replace: a write cut short (a kill, a full disk)
// leaves no general.cfg rather than a truncated one that the next start would read as valid.
#include "host/core/general_settings.h"
#include "tests/support/test_files.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace
{

namespace fs = std::filesystem;
using vesk::test::read_file;
using vesk::test::TempFolder;

class GeneralCfgCreation : public ::testing::Test
{
protected:
  void SetUp() override { vesk::general_settings::reset(); }
  void TearDown() override { vesk::general_settings::reset(); }
  TempFolder m_folder;
};

TEST_F(GeneralCfgCreation, AWriteCutInsideTheVolumeLeavesNoFile)
{
  // Where a cut turns "volume = 100" into "volume = 1".
  const fs::path whole = m_folder / "whole";
  fs::create_directories(whole);
  vesk::general_settings::load(whole);
  const std::string text = read_file(whole / "general.cfg");
  const std::size_t volume = text.find("volume = 100");
  ASSERT_NE(volume, std::string::npos) << text;
  const rlim_t cut = volume + std::string("volume = 1").size();

  const fs::path folder = m_folder / "cut";
  fs::create_directories(folder);
  const auto cut_creation = [&]
  {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{cut, cut};
    setrlimit(RLIMIT_FSIZE, &limit);
    vesk::general_settings::load(folder);
    std::exit(0);
  };
  EXPECT_EXIT(cut_creation(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(folder / "general.cfg")) << read_file(folder / "general.cfg");
  EXPECT_FALSE(fs::exists(folder / "general.cfg.tmp"));

  // The next start creates it whole, with the full volume.
  vesk::general_settings::reset();
  vesk::general_settings::load(folder);
  EXPECT_EQ(read_file(folder / "general.cfg"), text);
  EXPECT_FLOAT_EQ(vesk::general_settings::volume(), 1.0f);
}

} // namespace
