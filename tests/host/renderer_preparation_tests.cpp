/*
 * Tests how a renderer preparation plan picks the draw states to prepare ahead. SetUp builds a
 * temporary tree holding a shipped state list, the game's recorded list and a driver cache index,
 * and the ScopedEnv fields point the data and Mesa cache variables into that tree. planned()
 * builds a plan, checks each job's command shape and returns the state lines. It also keeps the
 * plan's mark function, which the tests call to record the states as prepared before planning
 * again.
 */
#include "host/renderer_preparation.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

namespace vesk::test
{
namespace
{

namespace fs = std::filesystem;

// A state line that is not an ubershader, listed first in the shipped file, so the expected order
// shows ubershader lines moved ahead of it.
const char* const kShader = "shader 00fc1234 ff5ffe38 00552078 00000001 40020a08 rgba8 1";

class RendererPreparation : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fs::create_directories(m_folder / "resources/renderer");
    fs::create_directories(m_folder / "data/kiln");
    fs::create_directories(m_folder / "cache");
    write_file(m_folder / "cache/index", "compiled code");
    write_file(m_folder / "resources/renderer/draw-states.txt", std::string(kShader) + "\nuber 0 rgba8 1\n");
    // This list repeats uber 0 from the shipped list and holds a line that is no state, so the
    // expected plan keeps uber 0 once and drops the bad line.
    write_file(m_folder / "data/kiln/draw-states.txt", "uber 0 rgba8 1\nnot a state\nuber 3 rgba8 1\n");
  }

  // The states the plan's jobs prepare, in their order.
  std::vector<std::string> planned()
  {
    const firstrun::RendererPreparation preparation =
        renderer_preparation::plan(m_folder / "vesk3", m_folder / "config", m_folder / "resources");
    std::vector<std::string> lines;
    for (const std::vector<std::string>& job : preparation.jobs)
    {
      EXPECT_EQ(job.front(), (m_folder / "vesk3").string());
      // The flag and the state are a job's last two arguments, so job.back() is the state line.
      EXPECT_EQ(job[job.size() - 2], "--prepare-draw-state");
      lines.push_back(job.back());
    }
    // Each call replaces m_mark, so it marks the states of the latest plan.
    m_mark = preparation.mark_prepared;
    return lines;
  }

  TempFolder m_folder;
  ScopedEnv m_local{"LOCALAPPDATA", nullptr};
  ScopedEnv m_data{"XDG_DATA_HOME", (m_folder / "data").c_str()};
  ScopedEnv m_cache{"MESA_SHADER_CACHE_DIR", (m_folder / "cache").c_str()};
  ScopedEnv m_disabled{"MESA_SHADER_CACHE_DISABLE", nullptr};
  ScopedEnv m_skipped{"VESK_SKIP_RENDERER_STEP", nullptr};
  std::function<bool()> m_mark;
};

TEST_F(RendererPreparation, EveryStateOnceTheUbershadersFirstUntilTheyArePrepared)
{
  const std::vector<std::string> all = {"uber 0 rgba8 1", "uber 3 rgba8 1", kShader};
  EXPECT_EQ(planned(), all);
  EXPECT_TRUE(m_mark());
  EXPECT_TRUE(planned().empty());

  // A state the game met since is the only one left.
  write_file(m_folder / "data/kiln/draw-states.txt", "uber 0 rgba8 1\nuber 3 rgba8 1\nuber 4 rgba8 1\n");
  EXPECT_EQ(planned(), std::vector<std::string>{"uber 4 rgba8 1"});
  m_mark();
  EXPECT_TRUE(planned().empty());

  // An emptied driver cache holds none of them; another cache folder is another machine's.
  fs::remove(m_folder / "cache/index");
  // Four are planned: uber 0, uber 3, the shipped shader and uber 4, all planned again because the
  // cache index is gone.
  EXPECT_EQ(planned().size(), 4u);
  write_file(m_folder / "cache/index", "compiled code");
  EXPECT_TRUE(planned().empty());
  const ScopedEnv other("MESA_SHADER_CACHE_DIR", (m_folder / "resources").c_str());
  EXPECT_EQ(planned().size(), 4u);
}

TEST_F(RendererPreparation, NothingIsPreparedForADriverThatKeepsNothingOrWhenTheStepIsLeftOut)
{
  {
    const ScopedEnv disabled("MESA_SHADER_CACHE_DISABLE", "true");
    EXPECT_TRUE(planned().empty());
  }
  const ScopedEnv skipped("VESK_SKIP_RENDERER_STEP", "1");
  EXPECT_TRUE(planned().empty());
}

// The record that could not be written is reported with the reason; the states stay to be prepared.
TEST_F(RendererPreparation, ARecordThatCannotBeWrittenIsReportedWithTheReason)
{
  const fs::path record = m_folder / "data/kiln" / renderer_preparation::kRecordName;
  // A directory at the record's path makes writing the record fail.
  fs::create_directories(record);
  EXPECT_EQ(planned().size(), 3u);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m_mark());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vesk] cannot write " + record.string() + " (Is a directory)\n");
  EXPECT_EQ(planned().size(), 3u);
}

} // namespace
} // namespace vesk::test
