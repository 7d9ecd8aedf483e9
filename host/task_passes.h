// The host's passes around each graphics task, as Kiln's task observer: the display-list passes in their fixed order
// before the interpreter reads the list, frame interpolation's hooks on each command and the task's end.
#pragma once

#include "host/dl_tracer.h"
#include "host/gfx/passes/dl_canary.h"
#include "host/gfx/passes/fog.h"
#include "host/gfx/passes/hfr.h"
#include "host/gfx/passes/screen_edges.h"
#include "kiln/public/Renderer.h"

#include <cstdint>
#include <memory>

namespace vesk::gfx
{

// Before the interpreter reads a task's list: the screen-edge fix, the border fill and fog, which may rewrite it (one
// walk; fill and fog write at its end, once they have seen the whole list); then the display-list tracer, which sees
// every edit; then the draw-distance measurement of the game's list buffer; then frame interpolation's HUD grouping
// and ids scan and with VESK_DL_CANARY the canary snapshot (one walk); then the test stall (VESK_DL_STALL_MS).
class TaskPasses final : public Kiln::TaskObserver
{
public:
  TaskPasses();

  hfr::State& hfr_state() { return m_hfr.state(); }
  const std::shared_ptr<ids::State>& ids_state() const { return m_hfr.ids_state(); }
  const std::shared_ptr<fog::Statistics>& fog_statistics() const { return m_fog.statistics(); }
  const std::shared_ptr<hud::Statistics>& hud_statistics() const { return m_hfr.hud_statistics(); }
  // The number of the task about to be submitted.
  void set_task_number(std::uint64_t n) { m_task = n; }

  void beforeInterpretation(Kiln::TaskView& view, const Kiln::GraphicsTask& task) override;
  void onCommand(Kiln::TaskView& view, std::uint32_t address, std::uint32_t w0, std::uint32_t w1) override;
  void afterInterpretation(Kiln::TaskView& view) override;

private:
  std::uint64_t m_task = 0;
  ScreenEdgeFix m_edge_fix;
  border::BorderFill m_border_fill;
  fog::FogPass m_fog;
  dltrace::TaskTracer m_tracer;
  hfr::TaskHooks m_hfr;
  bool m_canary_on = false;
  canary::Canary m_canary;
};

} // namespace vesk::gfx
