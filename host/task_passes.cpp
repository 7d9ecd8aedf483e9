/*
 * Runs the host's display-list passes before Kiln interprets each graphics task, forwards every
 * interpreted command to frame interpolation, and closes the task afterwards. beforeInterpretation
 * walks the list three times in a fixed order, so each later walk sees what the earlier ones
 * rewrote. afterInterpretation relies on the canary flag that beforeInterpretation stored for the
 * same task. An optional stall, read once from the environment, then holds back selected tasks.
 */
#include "host/task_passes.h"

#include "host/core/host_state.h"
#include "host/gfx/hooks/draw_distance.h"
#include "host/render_context.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vesk::gfx
{
namespace
{

// Keeps the low 26 bits of the list address, so 0x80123456 becomes 0x00123456 before the ids scan
// sees it.
constexpr std::uint32_t s_address_mask = 0x3FFFFFF;

struct StallSettings
{
  int ms = 0;
  int every = 1;
};

const StallSettings& stall_settings()
{
  // Read once, on the first call. Without VESK_DL_STALL_MS, ms stays 0 and nothing stalls. A
  // VESK_DL_STALL_EVERY that is below 1 or not a number becomes 1.
  static const StallSettings settings = []
  {
    StallSettings s;
    if (const char* ms = std::getenv("VESK_DL_STALL_MS"))
      s.ms = std::atoi(ms);
    if (const char* every = std::getenv("VESK_DL_STALL_EVERY"))
      s.every = std::max(std::atoi(every), 1);
    return s;
  }();
  return settings;
}

// Sleeps until the deadline has passed, however often the sleep wakes early.
void sleep_ms(int ms)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_until(deadline);
}

} // namespace

TaskPasses::TaskPasses() : m_hfr(g_host_options.hfr, g_host_options.ids, g_host_options.hud) {}

void TaskPasses::beforeInterpretation(Kiln::TaskView& view, const Kiln::GraphicsTask& task)
{
  std::uint8_t* rdram = view.rdram();
  walk_display_list(rdram, task.displayList, {m_edge_fix.begin(rdram), m_border_fill.begin(rdram), m_fog.begin(rdram)});
  // No walk unless this task is traced, summarised, dumped or counted.
  walk_display_list(rdram, task.displayList,
                    {m_tracer.begin(rdram, static_cast<std::uint32_t>(m_task), task.ucode, task.displayList)});
  dd::on_task(rdram, task.displayList, task.displayListSize);
  m_hfr.start_task();
  // Sampled for each task, so afterInterpretation reports the canary only for tasks whose snapshot
  // was taken here.
  m_canary_on = canary::enabled();
  walk_display_list(rdram, task.displayList,
                    {m_hfr.hud_pass(view, rdram), m_hfr.ids_pass(rdram, task.displayList & s_address_mask),
                     m_canary_on ? m_canary.begin(rdram, task.displayList) : nullptr});
  m_hfr.end_walk(view);

  const StallSettings& stall = stall_settings();
  // Runs after every walk, so a stalled task has already been rewritten and measured before the
  // interpreter starts.
  if (stall.ms > 0 && task_stalls(m_task, stall.every))
    sleep_ms(stall.ms);
}

void TaskPasses::onCommand(Kiln::TaskView& view, std::uint32_t address, std::uint32_t w0, std::uint32_t w1)
{
  m_hfr.on_dl_command(view, address, w0, w1);
}

void TaskPasses::afterInterpretation(Kiln::TaskView& view)
{
  if (m_canary_on)
    m_canary.report(view.rdram(), m_task);
  m_hfr.end_task(view);
}

} // namespace vesk::gfx
