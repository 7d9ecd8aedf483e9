// What the renderer context's module hands the Gfx Thread.
#pragma once

#include "ultraos/renderer_context.h"

namespace ultraos::renderer
{

// Queues a configuration update carrying a copy of the configuration.
void queue_update_config(const GraphicsConfig& config);

} // namespace ultraos::renderer
