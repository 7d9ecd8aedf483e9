/*
 * Tests the first-run build's shared helpers: the progress fraction and step titles taken from a
 * BuildState, the outcome and cancel flag reached through the published current_build_state
 * pointer, the first-run log's header, rotation and refusals, lock_file's refusals, and
 * free_disk_bytes with its environment override. The log, the published pointer and the
 * environment are process-wide, so each test puts them back as it found them: reset_first_run_log
 * closes the log, the pointer goes back to nullptr, and the variable is unset. Each test works in
 * its own folder from fresh_folder and removes it at the end.
 */
#include "host/firstrun/build_state.h"
#include "host/firstrun/first_run_private.h"
#include "host/firstrun/recipes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::firstrun
{
namespace
{

namespace fs = std::filesystem;

// The process id keeps concurrent test processes apart, e.g. "vesk-log" in process 4321 becomes
// vesk-log-4321 in the temp folder; remove_all first clears what an earlier run left.
fs::path fresh_folder(const char* name)
{
  const fs::path folder = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(BuildProgress, FractionPerStep)
{
  struct Case
  {
    int step, done, total;
    double fraction;
  };
  // Steps before 0 give 0 and step 7 gives 1.0, while step 6 with 3 of 3 done stays at 0.999. done
  // above total is held: step 4 with 20 of 10 gives 0.74, the same as step 5 with nothing done, so
  // a step never reaches into the next one.
  const Case cases[] = {
      {-1, 0, 0, 0.0}, {7, 0, 0, 1.0},    {4, 5, 10, 0.44}, {6, 3, 3, 0.999},
      {5, 0, 0, 0.74}, {4, 20, 10, 0.74}, {1, 1, -2, 0.02}, {0, 0, 0, 0.0},
  };
  for (const Case& c : cases)
  {
    BuildState state;
    state.step = c.step;
    state.done = c.done;
    state.total = c.total;
    EXPECT_NEAR(build_progress_fraction(state), c.fraction, 1e-9) << c.step << " " << c.done << "/" << c.total;
  }
  // Only steps 0 to 6 have titles; both ends outside that range give the empty string.
  EXPECT_EQ(build_step_title(0), "Find the compiler");
  EXPECT_EQ(build_step_title(6), "Link the game library");
  EXPECT_EQ(build_step_title(7), "");
  EXPECT_EQ(build_step_title(-1), "");
}

TEST(BuildProgress, OutcomeAndCancelGoThroughThePublishedState)
{
  BuildState state;
  set_build_outcome(kOutcomeDiskFull); // nothing published: no effect, no crash
  EXPECT_FALSE(build_cancelled());
  // Publishing the pointer sends set_build_outcome and build_cancelled to this state; it goes back
  // to nullptr before the state leaves scope, so later tests see nothing published.
  current_build_state = &state;
  set_build_outcome(kOutcomeNoCompiler);
  EXPECT_EQ(state.outcome.load(), kOutcomeNoCompiler);
  state.cancel = true;
  EXPECT_TRUE(build_cancelled());
  current_build_state = nullptr;
  EXPECT_FALSE(build_cancelled());
}

TEST(FirstRunLog, HeaderStampsAndRotation)
{
  // The two sizes fall on either side of 1048576: a log of exactly that size is appended to, one
  // byte more moves it to first-run.log.old and a new log begins.
  for (const size_t size : {size_t{1048576}, size_t{1048577}})
  {
    const fs::path folder = fresh_folder("vesk-log");
    {
      std::ofstream old(folder / "first-run.log", std::ios::binary);
      old << std::string(size, 'x');
    }
    // Closes any log left open by an earlier test, so this open writes its header into the file
    // prepared above.
    reset_first_run_log();
    open_first_run_log(folder);
    log_printf("hello %d", 42);
    open_first_run_log(folder); // already open: no second header
    reset_first_run_log();
    const std::string text = read_text_file(folder / "first-run.log");
    const bool rotated = size > 1048576;
    EXPECT_EQ(fs::exists(folder / "first-run.log.old"), rotated);
    // In the appended case the first size bytes are the old 'x' filler, so substr(size) keeps only
    // what this start wrote.
    const std::string tail = rotated ? text : text.substr(size);
    EXPECT_EQ(tail.rfind("\n=== ", 0), 0u) << tail;
    EXPECT_NE(tail.find("  engine ABI 7  (times are seconds since this start) ===\n["), std::string::npos);
    EXPECT_NE(tail.find("] hello 42\n"), std::string::npos);
    // Searching from 5 skips the header's own "=== ", so a second header written by the repeated
    // open would be found here.
    EXPECT_EQ(tail.find("=== ", 5), std::string::npos);
    fs::remove_all(folder);
  }
  log_printf("dropped while closed");
}

// first-run.log and vesk3.lock are never opened through a link: a link's target (a file of the user's elsewhere, or
// a name where nothing is yet) is neither written nor made. A FIFO at the lock's name is refused as the link is,
// and stays a FIFO.
TEST(FirstRunLog, LinksAtTheLogAndTheLockAreNotFollowed)
{
  const fs::path folder = fresh_folder("vesk-log-links");
  fs::create_directories(folder / "elsewhere");
  const fs::path victim = folder / "elsewhere" / "notes.txt";
  std::ofstream(victim) << "the user's notes\n";
  // One target exists and holds the user's text, and the other does not exist, so both writing
  // through the link and creating its target are checked.
  for (const fs::path& target : {victim, folder / "elsewhere" / "made.txt"})
  {
    fs::remove(folder / "first-run.log");
    fs::create_symlink(target, folder / "first-run.log");
    reset_first_run_log();
    open_first_run_log(folder);
    log_printf("hello");
    reset_first_run_log();
    EXPECT_TRUE(fs::is_symlink(folder / "first-run.log"));
  }
  EXPECT_EQ(read_text_file(victim), "the user's notes\n");
  EXPECT_FALSE(fs::exists(folder / "elsewhere" / "made.txt"));

  const fs::path lock = folder / "vesk3.lock";
  const std::function<void()> makers[] = {[&] { fs::create_symlink(folder / "elsewhere" / "lock", lock); },
                                          [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }};
  for (const std::function<void()>& make : makers)
  {
    fs::remove(lock);
    make();
    // symlink_status looks at the link or FIFO itself, not at its target, so the check at the
    // loop's end shows that lock_file did not change what is at that name.
    const fs::file_status before = fs::symlink_status(lock);
    std::string error;
    EXPECT_EQ(lock_file(lock, error), 2);
    EXPECT_EQ(error, "cannot open " + lock.string() + " (not a regular file)");
    EXPECT_EQ(fs::symlink_status(lock).type(), before.type());
  }
  EXPECT_FALSE(fs::exists(folder / "elsewhere" / "lock"));
  fs::remove_all(folder);
}

// A log that cannot be written is said once on the console, with the reason, and the failure page does not point
// to it.
TEST(FirstRunLog, AnUnwritableLogIsReported)
{
  const fs::path folder = fresh_folder("vesk-log-unwritable");
  // Without this, the first case's folder would have no log at its name; a link whose target is
  // absent must be refused and must not create elsewhere.txt.
  fs::create_symlink(folder / "elsewhere.txt", folder / "first-run.log");
  struct Case
  {
    fs::path folder;
    std::string reason;
  };
  // A folder of the user's at the log's name stays where it is, a FIFO is refused without waiting for a reader.
  fs::create_directories(folder / "taken" / "first-run.log");
  fs::create_directory(folder / "fifo");
  ASSERT_EQ(::mkfifo((folder / "fifo" / "first-run.log").c_str(), 0644), 0);
  // "not a regular file" is the code's own reason, while the others are system error texts; an
  // empty reason marks the one folder where opening must succeed.
  const Case cases[] = {{folder, "not a regular file"},
                        {folder / "fifo", "not a regular file"},
                        {folder / "taken", "Is a directory"},
                        {folder / "missing", "No such file or directory"},
                        {folder / "fine", ""}};
  // "fine" must exist before the loop for its open to succeed, while "missing" is never made.
  fs::create_directory(folder / "fine");
  for (const Case& c : cases)
  {
    reset_first_run_log();
    ::testing::internal::CaptureStderr();
    open_first_run_log(c.folder);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.reason.empty())
    {
      EXPECT_EQ(said, "");
      EXPECT_TRUE(first_run_log_open());
      // build_failed_note points to the log only when the open succeeded, as the unwritable cases
      // show.
      EXPECT_EQ(build_failed_note(), "The full log is first-run.log in the log folder.");
    }
    else
    {
      EXPECT_EQ(said, "[first-run] cannot write " + (c.folder / "first-run.log").string() + " (" + c.reason +
                          "); going on without the log\n");
      EXPECT_FALSE(first_run_log_open());
      EXPECT_EQ(build_failed_note(), "first-run.log could not be written in the log folder.");
    }
  }
  reset_first_run_log();
  EXPECT_TRUE(fs::is_directory(folder / "taken" / "first-run.log"));
  EXPECT_TRUE(fs::is_fifo(folder / "fifo" / "first-run.log"));
  EXPECT_FALSE(fs::exists(folder / "taken" / "first-run.log.old"));
  fs::remove_all(folder);
}

TEST(FreeSpace, FakedAndNearestExistingParent)
{
  const fs::path folder = fresh_folder("vesk-space");
  ::setenv("VESK_FAKE_FREE_MB", "10", 1);
  EXPECT_EQ(free_disk_bytes(folder), 10485760u);
  ::setenv("VESK_FAKE_FREE_MB", "ten", 1);
  EXPECT_EQ(free_disk_bytes(folder), 0u);
  ::setenv("VESK_FAKE_FREE_MB", "", 1);
  const uint64_t real = free_disk_bytes(folder);
  EXPECT_GT(real, 0u);
  EXPECT_NE(real, UINT64_MAX);
  ::unsetenv("VESK_FAKE_FREE_MB");
  // None of these folders exists, so the value comes from the nearest folder that does; the 64 MiB
  // margin allows the disk's free space to change between the two calls.
  const uint64_t nested = free_disk_bytes(folder / "not" / "yet" / "made");
  EXPECT_NE(nested, UINT64_MAX);
  EXPECT_NEAR(static_cast<double>(nested), static_cast<double>(real), 64.0 * 1048576);
  fs::remove_all(folder);
}

} // namespace
} // namespace vesk::firstrun
