// The host's passes around a graphics task, in their order, on a game-memory fixture and a Kiln State.
#include "host/core/host_state.h"
#include "host/gfx/hooks/dl_measure.h"
#include "host/gfx/passes/dl_commands.h"
#include "host/gfx/passes/fog.h"
#include "host/task_passes.h"
#include "kiln/hle/DisplayListInterpreter.h"
#include "kiln/hle/State.h"
#include "tests/host/gfx/hooks/hook_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace vesk::test
{
namespace
{

// Puts the game's display-list buffer symbols into fixture memory. Buffer 0 is at s_buffer and
// buffer 1 starts 2 * s_size later, so the passes have real buffers to check.
class TaskPassesTest : public HookFixture
{
protected:
  static constexpr std::uint32_t s_buffer = 0x80400000;
  static constexpr std::uint32_t s_size = 0x1000;

  void SetUp() override
  {
    HookFixture::SetUp();
    setenv("VESK_DD_CANARY", "", 1);
    // The measure state is reset both here and in TearDown, so a canary or count left by one test
    // does not reach the next.
    dd::reset_measure();
    m_mem.put32(at(GameSymbol::gDlBufSize), s_size);
    m_mem.put32(at(GameSymbol::gMtxCap), 64);
    m_mem.put32(at(GameSymbol::gVtxCap), 256);
    m_mem.put32(at(GameSymbol::gDlBufs), s_buffer);
    m_mem.put32(at(GameSymbol::gDlBufs) + 4, s_buffer + 2 * s_size);
  }
  void TearDown() override
  {
    unsetenv("VESK_DD_CANARY");
    dd::reset_measure();
    HookFixture::TearDown();
  }

  std::uint32_t mi = 0;
  Kiln::State m_state{m_mem.rdram(), GuestMemory::size, &mi, nullptr};
  Kiln::DisplayListInterpreter m_interpreter;
};

TEST_F(TaskPassesTest, TheTracerSeesTheEditedListBeforeTheDrawDistanceMeasuresIt)
{
  m_state.interpreter = &m_interpreter;
  Kiln::TaskView view(m_state);
  // The game's fog word, which fog "off" rewrites, then the list's end; the game wrote past its buffer's end.
  m_mem.put32(s_buffer, gbi::move_word(gbi::MoveWordFog));
  // Fog "off" turns this word into zero, and the trace shows 00000000. That proves the tracer
  // reads the list after the fog pass has edited it.
  m_mem.put32(s_buffer + 4, fog::s_game_word);
  m_mem.put32(s_buffer + 8, gbi::command(F3DEX2::EndDisplayList));
  m_mem.put32(s_buffer + 12, 0);
  // Canary words are written, then the buffer is registered as buffer 0. Overwriting one of them
  // afterwards stands for the game writing past the end.
  dd::write_canary_words(m_mem.rdram(), s_buffer, s_size);
  dd::set_canary_buffer(0, s_buffer, s_size);
  // This zero lands 4 bytes beyond the 4096-byte buffer and spoils a canary word. That produces
  // the WARNING line and one bad canary.
  m_mem.put32(s_buffer + s_size + 4, 0);
  fog::set_mode("off", 0.0f);
  g_host_options.dl_trace = 0;

  gfx::TaskPasses passes;
  passes.set_task_number(0);
  testing::internal::CaptureStdout();
  // The 16-byte task holds four words, which is two commands, so cmds=2. The trace prints
  // 0x80400000 as 400000.
  passes.beforeInterpretation(view, {0x80012340, 0, s_buffer, 16});
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "[trace] 400000: DB080000 00000000\n"
                 "[trace] 400008: DF000000 00000000\n"
                 "[dl] task 0 ucode 0x80012340 dl 0x400000: cmds=2 dls=0 mtx=0 vtx=0 tris=0 texrects=0 fillrects=0 "
                 "loads=0 timgs=0 cimg=0x000000 w=0\n"
                 "[vesk] draw distance: WARNING display list 0 (0x80400000, 4096 bytes) written past its end: task 16 "
                 "bytes\n");
  EXPECT_EQ(dd::canary_bad(), 1u);
}

} // namespace
} // namespace vesk::test
