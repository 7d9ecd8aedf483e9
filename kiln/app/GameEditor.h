#pragma once

namespace Kiln
{
class Application;
struct State;

// One frame of the inspector's "Game editor" window on the Gfx thread, then the configuration changes it made pushed
// to the render queues. Nothing happens while the inspector is closed.
void drawGameEditor(Application& app, State& state);
} // namespace Kiln
