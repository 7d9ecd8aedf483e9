/*
 * Resets each harness subsystem in turn, then clears the published renderer view, so the next test
 * starts without one.
 */
#include "host/harness/harness.h"

#include "host/harness/command_channel.h"
#include "host/harness/crash_report.h"
#include "host/harness/frame_time_recorder.h"
#include "host/harness/latency_probe.h"
#include "host/harness/periodic_stats.h"
#include "host/harness/renderer_view.h"

namespace vesk
{

void reset_harness()
{
  ride::reset();
  crash::reset();
  ctl::reset();
  stats::reset();
  ftime::reset();
  latency::reset();
  ctl::set_renderer_view(nullptr);
}

} // namespace vesk
