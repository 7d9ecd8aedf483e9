#pragma once

#include <cstdint>

namespace Kiln
{
class Application;
struct DrawCall;
struct State;
struct Workload;

// What a frame of the editor changed: the user configuration, with or without rebuilt framebuffers, the emulator
// and the enhancement configurations.
struct EditorChanges
{
  bool user = false;
  bool framebuffers = false;
  bool emulator = false;
  bool enhancement = false;
};

// Pushes what one editor frame changed to the render queues; a user configuration change is saved to kiln.json once
// the queues took it up. sampleCount: the antialiasing sample count before the frame.
void applyEditorChanges(Application& app, State& state, const EditorChanges& changes, uint32_t sampleCount);

// One frame of the inspector's "Game editor" window on the Gfx thread, then the configuration changes it made pushed
// to the render queues. Nothing happens while the inspector is closed.
void drawGameEditor(Application& app, State& state);

// The frame debugger's "make a draw-call preset" action: the call becomes the template of the next new draw-call
// preset (every test selected) and the "Draw call library" window asks for its name. Inside an inspector frame.
void createDrawCallPresetFromCall(Application& app, const DrawCall& call, const Workload& workload);
} // namespace Kiln
