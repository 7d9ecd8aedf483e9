#include "kiln/base/FileDialog.h"
#include "kiln/base/LocalAppData.h"
#include "kiln/base/Profiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
TEST(Profiler, RingWrapsAndAverages)
{
  Kiln::Profiler profiler(120);
  EXPECT_EQ(profiler.getAverage(), 0.0);
  for (int i = 0; i < 119; i++)
  {
    profiler.logValue(2.0);
  }
  EXPECT_EQ(profiler.getIndex(), 119u);
  profiler.logValue(2.0);
  EXPECT_EQ(profiler.getIndex(), 0u);
  EXPECT_DOUBLE_EQ(profiler.getAverage(), 2.0);

  // The first logAndRestart stores (nearly) nothing and starts timing.
  profiler.logAndRestart();
  EXPECT_LT(profiler.getData()[0], 1.0);
  EXPECT_EQ(profiler.getIndex(), 1u);
}

// The plot reads the ring from its current position: the oldest sample first, the newest last.
TEST(Profiler, SamplesInRingOrderStartAtThePosition)
{
  Kiln::Profiler profiler(4);
  EXPECT_THAT(profiler.samplesInRingOrder(), testing::ElementsAre(0.0, 0.0, 0.0, 0.0));
  for (double value : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
  {
    profiler.logValue(value);
  }
  EXPECT_THAT(profiler.samplesInRingOrder(), testing::ElementsAre(3.0, 4.0, 5.0, 6.0));
}

TEST(PreciseSleep, EstimateIgnoresDescheduledSlices)
{
  Kiln::SleepEstimator estimator;
  EXPECT_DOUBLE_EQ(estimator.estimate(), 0.0001);
  estimator.observe(0.003);
  EXPECT_DOUBLE_EQ(estimator.estimate(), 0.0001);
  estimator.observe(0.0002);
  // mean 0.00015, M2 0.000000005: estimate = mean + 2 * sqrt(M2 / 1).
  EXPECT_NEAR(estimator.estimate(), 0.00015 + 2.0 * std::sqrt(0.000000005), 1e-12);

  const int64_t before = Kiln::currentTimeNs();
  Kiln::preciseSleepUntil(before - 1000000);
  const int64_t deadline = Kiln::currentTimeNs() + 300000;
  Kiln::preciseSleepUntil(deadline);
  EXPECT_GE(Kiln::currentTimeNs(), deadline);
}

class ScriptedDialog final : public Kiln::FileDialog::Provider
{
public:
  std::filesystem::path answer;
  Kiln::FileDialog::Kind kind = Kiln::FileDialog::Kind::Open;
  bool openWhileShown = false;

  std::filesystem::path show(Kiln::FileDialog::Kind shown, const std::vector<Kiln::FileDialog::Filter>&) override
  {
    kind = shown;
    openWhileShown = Kiln::FileDialog::isOpen.load();
    return answer;
  }
};

TEST(FileDialog, ScriptedAnswersAndTheOpenFlag)
{
  ScriptedDialog dialog;
  Kiln::FileDialog::setProvider(&dialog);
  EXPECT_TRUE(Kiln::FileDialog::getOpenFilename({{"Images", "png"}}).empty());
  EXPECT_TRUE(dialog.openWhileShown);
  EXPECT_FALSE(Kiln::FileDialog::isOpen.load());

  dialog.answer = "/tmp/out.json";
  EXPECT_EQ(Kiln::FileDialog::getSaveFilename({}), "/tmp/out.json");
  EXPECT_EQ(dialog.kind, Kiln::FileDialog::Kind::Save);
  Kiln::FileDialog::getDirectoryPath();
  EXPECT_EQ(dialog.kind, Kiln::FileDialog::Kind::Directory);
  Kiln::FileDialog::setProvider(nullptr);
}

TEST(FileDialog, ZenityGetsEachFilterAsOneArgument)
{
  // Filter texts are arguments, never shell text.
  EXPECT_THAT(
      Kiln::ZenityFileDialogProvider::arguments(Kiln::FileDialog::Kind::Open, {{"Packs'; rm -rf ~", "zip,json"}}),
      testing::ElementsAre("--file-selection", "--file-filter=Packs'; rm -rf ~ | *.zip *.json"));
  EXPECT_THAT(Kiln::ZenityFileDialogProvider::arguments(Kiln::FileDialog::Kind::Directory, {}),
              testing::ElementsAre("--file-selection", "--directory"));
}
} // namespace

namespace
{
TEST(LocalAppData, FollowsTheEnvironment)
{
  ::setenv("LOCALAPPDATA", "/data/local", 1);
  EXPECT_EQ(Kiln::getLocalAppDataPath("kiln"), "/data/local/kiln");
  ::unsetenv("LOCALAPPDATA");
  ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(Kiln::getLocalAppDataPath("kiln"), "/data/xdg/kiln");
  ::unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (home != nullptr)
  {
    EXPECT_EQ(Kiln::getLocalAppDataPath("kiln"), std::filesystem::path(home) / ".local/share/kiln");
  }
}
} // namespace
