// The program on the cartridge under Xvfb, F1 sent as a synthetic key through --control: with --developer it opens the
// inspector's Game editor over the game and closes it again, which writes the editor's layout file; without it F1
// prints why the inspector is not available.
#include "tests/support/cartridge_program.h"
#include "tests/support/control_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
namespace fs = std::filesystem;
using vesk::test::Session;

class DeveloperModeEndToEnd : public vesk::test::CartridgeProgramTest
{
protected:
  fs::path layout_file() const { return m_folder.path() / "home" / ".local" / "share" / "kiln" / "kiln-imgui.ini"; }
};

TEST_F(DeveloperModeEndToEnd, F1OpensAndClosesTheGameEditor)
{
  Session session(command({"--control", "--developer"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  // The editor is drawn after the game's graphics tasks, and a run ends with status 0 once they ran: the screen
  // updates of the boot come before the first.
  session.stats_until("gfx", 1);
  session.wait_frames(5);
  session.send("key F1");
  session.expect("\\[ctl\\] ok key F1");
  // The editor is built after each game frame while the inspector is open.
  session.wait_frames(10);
  EXPECT_FALSE(fs::exists(layout_file())) << "the layout is written when the inspector closes";
  session.send("key F1");
  session.expect("\\[ctl\\] ok key F1");
  session.wait_frames(3);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
  const std::string layout = vesk::test::read_file(layout_file());
  EXPECT_NE(layout.find("[Window][Game editor]"), std::string::npos) << layout;
  EXPECT_EQ(session.all().find("Inspector is not available"), std::string::npos);
}

TEST_F(DeveloperModeEndToEnd, F1WithoutDeveloperModeSaysWhy)
{
  Session session(command({"--control"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.wait_frames(3);
  session.send("key F1");
  session.expect("Inspector is not available: developer mode is not enabled in the configuration\\.");
  session.wait_frames(10);
  // A run ends with status 0 once the game's graphics tasks ran; the first waits on pipeline compiles under load.
  session.stats_until("gfx", 1);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
  EXPECT_FALSE(fs::exists(layout_file()));
}
// A FIFO in place of the layout file: F1 opens the editor and the game goes on (the first F1 froze rendering for
// good); the layout is kept in memory and the FIFO is left as it is.
TEST_F(DeveloperModeEndToEnd, ALayoutFileThatIsAFifoDoesNotHoldRendering)
{
  fs::create_directories(layout_file().parent_path());
  ASSERT_EQ(mkfifo(layout_file().c_str(), 0600), 0);
  Session session(command({"--control", "--developer"}, true), m_folder.path() / "err.txt");
  session.expect("\\[ctl\\] ok ready");
  session.stats_until("gfx", 1);
  session.wait_frames(5);
  session.send("key F1");
  session.expect("\\[ctl\\] ok key F1");
  session.wait_frames(10);
  session.send("key F1");
  session.expect("\\[ctl\\] ok key F1");
  session.wait_frames(3);
  session.send("quit");
  session.expect("\\[ctl\\] ok quit");
  EXPECT_EQ(session.finish(), 0) << session.all();
  EXPECT_TRUE(fs::is_fifo(layout_file()));
  EXPECT_NE(vesk::test::read_file(m_folder.path() / "err.txt")
                .find("[kiln] " + layout_file().string() +
                      ": not a regular file; the inspector's layout is kept for this run only\n"),
            std::string::npos);
}

} // namespace
