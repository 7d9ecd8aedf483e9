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

namespace renderer
{
void reset_renderer_context();
}

} // namespace ultraos
