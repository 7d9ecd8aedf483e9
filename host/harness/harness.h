// The developer harness's services that start-up uses: the ride options and hooks, and the reset for tests.
#pragma once

#include "host/harness/ride.h"

namespace vesk
{
// The developer harness back to its process-start state, for tests: the ride, the crash reporter, the
// command channel (its registrations included), the statistics lines, the frame-time recorder and the
// latency probe.
void reset_harness();
} // namespace vesk
