#pragma once

namespace Kiln
{
class Application;
struct DrawCall;
struct State;
struct Workload;

// One frame of the inspector's "Game editor" window on the Gfx thread, then the configuration changes it made pushed
// to the render queues. Nothing happens while the inspector is closed.
void drawGameEditor(Application& app, State& state);

// The frame debugger's "make a draw-call preset" action: the call becomes the template of the next new draw-call
// preset (every test selected) and the "Draw call library" window asks for its name. Inside an inspector frame.
void createDrawCallPresetFromCall(Application& app, const DrawCall& call, const Workload& workload);
} // namespace Kiln
