// Each module of the runtime library keeps its process-wide state in one record; these put every record
// back to its process-start state. reset_runtime (xrt/start.h) calls them all.
#pragma once

namespace xrt
{

void reset_games();
void reset_heap();
void reset_pi();
void reset_registration();
void reset_saves();

namespace overlays
{
void reset_overlays();
}

namespace rsp
{
void reset_rsp();
}

} // namespace xrt
