// Each module of the runtime keeps its process-wide state in one record; these put every record back to
// its process-start state. reset_runtime (runtime.h) calls them all, in this order.
#pragma once

namespace ultraos
{

void reset_status();
void reset_threads();
void reset_mesgqueue();
void reset_events();
void reset_time();
void reset_controllers();
void reset_exports();

// A reset replaces each record with a new one and leaves the old one to the threads of an earlier run that
// may still hold it (parked game threads, a queue they wait on): it stays reachable until the process ends.
void keep_replaced_record(const void* record);

namespace renderer
{
void reset_renderer_context();
}

} // namespace ultraos
