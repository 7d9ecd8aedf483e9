#include "kiln/base/FileDialog.h"
#include "kiln/base/LocalAppData.h"
#include "kiln/base/Profiler.h"
#include "tests/support/test_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{
using vesk::test::ScopedEnv;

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
  std::vector<double> samples{9.0, 9.0, 9.0, 9.0, 9.0, 9.0};
  profiler.samplesInRingOrder(samples);
  EXPECT_THAT(samples, testing::ElementsAre(0.0, 0.0, 0.0, 0.0)) << "what the vector held is gone";
  for (double value : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
  {
    profiler.logValue(value);
  }
  profiler.samplesInRingOrder(samples);
  EXPECT_THAT(samples, testing::ElementsAre(3.0, 4.0, 5.0, 6.0));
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
  // Nothing: no dialog program could run.
  std::optional<std::filesystem::path> answer = std::filesystem::path();
  Kiln::FileDialog::Kind kind = Kiln::FileDialog::Kind::Open;
  bool openWhileShown = false;
  std::thread::id shownOn;

  std::optional<std::filesystem::path> show(Kiln::FileDialog::Kind shown, const std::vector<Kiln::FileDialog::Filter>&,
                                            const std::atomic<bool>&) override
  {
    kind = shown;
    openWhileShown = Kiln::FileDialog::isOpen.load();
    shownOn = std::this_thread::get_id();
    return answer;
  }
};

// Keeps the request it was asked; the test answers it.
class ScriptedFallback final : public Kiln::FileDialog::Fallback
{
public:
  void ask(Kiln::FileDialog::Kind kind, const std::vector<Kiln::FileDialog::Filter>& filters,
           Kiln::FileDialog::Answer answer) override
  {
    asked.push_back(kind);
    lastFilters = filters;
    pending = std::move(answer);
  }

  std::vector<Kiln::FileDialog::Kind> asked;
  std::vector<Kiln::FileDialog::Filter> lastFilters;
  Kiln::FileDialog::Answer pending;
};

// The path each dialog answered with; nothing until it answered.
struct Answers
{
  std::vector<std::filesystem::path> paths;
  Kiln::FileDialog::Answer collect()
  {
    return [this](const std::filesystem::path& path) { paths.push_back(path); };
  }
};

TEST(FileDialog, ScriptedAnswersAndTheOpenFlag)
{
  ScriptedDialog dialog;
  Kiln::FileDialog::setProvider(&dialog);
  Answers answers;
  Kiln::FileDialog::getOpenFilename({{"Images", "png"}}, answers.collect());
  EXPECT_TRUE(dialog.openWhileShown);
  EXPECT_FALSE(Kiln::FileDialog::isOpen.load());

  dialog.answer = "/tmp/out.json";
  Kiln::FileDialog::getSaveFilename({}, answers.collect());
  EXPECT_EQ(dialog.kind, Kiln::FileDialog::Kind::Save);
  Kiln::FileDialog::getDirectoryPath(answers.collect());
  EXPECT_EQ(dialog.kind, Kiln::FileDialog::Kind::Directory);
  EXPECT_THAT(answers.paths, testing::ElementsAre("", "/tmp/out.json", "/tmp/out.json"));
  Kiln::FileDialog::setProvider(nullptr);
}

// Without a dialog program the fallback asks and answers later; the reason goes to standard error once.
TEST(FileDialog, WithoutADialogProgramTheFallbackAnswersLater)
{
  ScriptedDialog dialog;
  dialog.answer = std::nullopt;
  Kiln::FileDialog::setProvider(&dialog);
  Answers answers;

  // No fallback either: the answer is a cancel.
  testing::internal::CaptureStderr();
  Kiln::FileDialog::getDirectoryPath(answers.collect());
  EXPECT_THAT(answers.paths, testing::ElementsAre(""));

  ScriptedFallback fallback;
  Kiln::FileDialog::setFallback(&fallback);
  Kiln::FileDialog::getOpenFilename({{"KTZ Files", "ktz"}}, answers.collect());
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_THAT(fallback.asked, testing::ElementsAre(Kiln::FileDialog::Kind::Open));
  ASSERT_EQ(fallback.lastFilters.size(), 1u);
  EXPECT_EQ(fallback.lastFilters[0].pattern, "ktz");
  EXPECT_EQ(answers.paths.size(), 1u);
  fallback.pending("/packs/a.ktz");
  EXPECT_THAT(answers.paths, testing::ElementsAre("", "/packs/a.ktz"));
  EXPECT_FALSE(Kiln::FileDialog::isOpen.load());

  // Said once per process, naming what was looked for. (Another test may have said it first.)
  EXPECT_LE(std::count(stderrText.begin(), stderrText.end(), '\n'), 1);
  if (!stderrText.empty())
  {
    EXPECT_THAT(stderrText, testing::HasSubstr("neither zenity nor kdialog could run"));
  }

  // Another fallback's removal leaves this one; its own removes it.
  ScriptedFallback other;
  Kiln::FileDialog::clearFallback(&other);
  Kiln::FileDialog::getSaveFilename({}, answers.collect());
  EXPECT_EQ(fallback.asked.size(), 2u);
  Kiln::FileDialog::clearFallback(&fallback);
  Kiln::FileDialog::getSaveFilename({}, answers.collect());
  EXPECT_EQ(fallback.asked.size(), 2u);
  EXPECT_EQ(answers.paths.back(), "");
  Kiln::FileDialog::setProvider(nullptr);
}

TEST(FileDialog, DialogProgramsGetEachFilterAsOneArgument)
{
  using Provider = Kiln::DialogProgramProvider;
  // Filter texts are arguments, never shell text.
  EXPECT_THAT(Provider::zenityArguments(Kiln::FileDialog::Kind::Open, {{"Packs'; rm -rf ~", "zip,json"}}),
              testing::ElementsAre("--file-selection", "--file-filter=Packs'; rm -rf ~ | *.zip *.json"));
  EXPECT_THAT(Provider::zenityArguments(Kiln::FileDialog::Kind::Directory, {}),
              testing::ElementsAre("--file-selection", "--directory"));
  EXPECT_THAT(Provider::kdialogArguments(Kiln::FileDialog::Kind::Open, {{"Images", "dds,png"}, {"KTZ", "ktz"}}),
              testing::ElementsAre("--getopenfilename", ".", "*.dds *.png|Images\n*.ktz|KTZ"));
  EXPECT_THAT(Provider::kdialogArguments(Kiln::FileDialog::Kind::Save, {}),
              testing::ElementsAre("--getsavefilename", "."));
  EXPECT_THAT(Provider::kdialogArguments(Kiln::FileDialog::Kind::Directory, {{"Ignored", "x"}}),
              testing::ElementsAre("--getexistingdirectory", "."));
}

// zenity first, kdialog when zenity is not installed, nothing without either or without a display.
TEST(FileDialog, DialogProgramsInTurnAndNoneWithoutADisplay)
{
  vesk::test::TempFolder folder;
  const std::filesystem::path zenity = folder / "zenity";
  const std::filesystem::path kdialog = folder / "kdialog";
  const auto program = [](const std::filesystem::path& path, const std::string& answer)
  {
    vesk::test::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\necho '" + answer + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  ScopedEnv path("PATH", folder.path().c_str());
  ScopedEnv display("DISPLAY", ":97");
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  Kiln::DialogProgramProvider provider;
  const std::atomic<bool> never = false;

  EXPECT_EQ(provider.show(Kiln::FileDialog::Kind::Directory, {}, never), std::nullopt);

  program(kdialog, "/from/kdialog");
  EXPECT_EQ(provider.show(Kiln::FileDialog::Kind::Directory, {}, never), std::filesystem::path("/from/kdialog"));
  EXPECT_EQ(vesk::test::read_file(folder / "kdialog.args"), "--getexistingdirectory\n.\n");

  program(zenity, "/from/zenity.ktz");
  EXPECT_EQ(provider.show(Kiln::FileDialog::Kind::Open, {{"KTZ Files", "ktz"}}, never),
            std::filesystem::path("/from/zenity.ktz"));
  EXPECT_EQ(vesk::test::read_file(folder / "zenity.args"), "--file-selection\n--file-filter=KTZ Files | *.ktz\n");

  std::filesystem::remove(folder / "zenity.args");
  ScopedEnv noDisplay("DISPLAY", nullptr);
  EXPECT_EQ(provider.show(Kiln::FileDialog::Kind::Open, {}, never), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder / "zenity.args"));
}

// Waits until the deferred dialog shown has closed, then runs the answers, as the inspector's next frame does.
void answerOnceClosed()
{
  while (Kiln::FileDialog::isOpen.load())
  {
    std::this_thread::yield();
  }
  Kiln::FileDialog::runAnswers();
}

// A dialog an answer asks for (the Textures tab asks for one pack after another) holds the answering thread no more
// than the first did.
TEST(FileDialog, ADialogAskedForByAnAnswerIsDeferredToo)
{
  ScriptedDialog dialog;
  dialog.answer = "/packs/a";
  Kiln::FileDialog::setProvider(&dialog);
  Answers answers;
  {
    Kiln::FileDialog::Deferred deferred;
    Kiln::FileDialog::getDirectoryPath(
        [&](const std::filesystem::path& path)
        {
          answers.paths.push_back(path);
          Kiln::FileDialog::getDirectoryPath(answers.collect());
        });
  }
  answerOnceClosed();
  EXPECT_THAT(answers.paths, testing::ElementsAre("/packs/a"));
  EXPECT_NE(dialog.shownOn, std::this_thread::get_id());
  answerOnceClosed();
  EXPECT_NE(dialog.shownOn, std::this_thread::get_id());
  EXPECT_THAT(answers.paths, testing::ElementsAre("/packs/a", "/packs/a"));
  Kiln::FileDialog::setProvider(nullptr);
}

// A dialog program still shown when its asker goes (the inspector's end) is ended, that process only, before
// dropAnswers returns; its answer never runs.
TEST(FileDialog, DroppingTheAnswersEndsTheDialogProgramShown)
{
  vesk::test::TempFolder folder;
  const std::filesystem::path zenity = folder / "zenity";
  ASSERT_EQ(::mkfifo((folder / "zenity.started").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "zenity.hold").c_str(), 0600), 0);
  // Says its process id, then waits for a writer that never comes.
  vesk::test::write_file(zenity, "#!/bin/sh\necho $$ > \"$0.started\"\nread line < \"$0.hold\"\necho /never\n");
  std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", folder.path().c_str());
  ScopedEnv display("DISPLAY", ":97");
  Kiln::FileDialog::setProvider(nullptr);
  Answers answers;
  {
    Kiln::FileDialog::Deferred deferred;
    Kiln::FileDialog::getOpenFilename({{"Images", "png"}}, answers.collect());
  }
  pid_t shown = 0;
  std::ifstream(folder / "zenity.started") >> shown;
  ASSERT_GT(shown, 0);
  EXPECT_EQ(::kill(shown, 0), 0);

  Kiln::FileDialog::dropAnswers();
  errno = 0;
  EXPECT_EQ(::kill(shown, 0), -1) << "the dialog program still runs";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(Kiln::FileDialog::isOpen.load());
  Kiln::FileDialog::runAnswers();
  EXPECT_TRUE(answers.paths.empty());
  if (::kill(shown, 0) == 0)
  {
    ::kill(shown, SIGKILL);
    answerOnceClosed();
  }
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
  // A relative XDG_DATA_HOME is ignored, as the XDG base-directory rules say.
  {
    ::setenv("XDG_DATA_HOME", "data/xdg", 1);
    vesk::test::ScopedEnv home("HOME", "/data/home");
    EXPECT_EQ(Kiln::getLocalAppDataPath("kiln"), "/data/home/.local/share/kiln");
    vesk::test::ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(Kiln::getLocalAppDataPath("kiln"), "");
  }
  ::unsetenv("XDG_DATA_HOME");
}
} // namespace
