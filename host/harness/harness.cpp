#include "host/harness/harness.h"

#include "host/harness/command_channel.h"
#include "host/harness/crash_report.h"
#include "host/harness/periodic_stats.h"

namespace vesk
{

void reset_harness()
{
  ride::reset();
  crash::reset();
  ctl::reset();
  stats::reset();
}

} // namespace vesk
