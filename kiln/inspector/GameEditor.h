#pragma once

#include <cstdint>

namespace easel
{
class RenderDevice;
} // namespace easel

namespace Kiln
{
class ApplicationWindow;
class Configurations;
class Inspector;
class PresentQueue;
class Profiler;
class ShaderCache;
class ShaderLibrary;
class StateLock;
class TextureCache;
class WorkloadQueue;
struct DebuggerInspector;
struct DrawCall;
struct PresetEditors;
struct SettingsStore;
struct SharedQueueResources;
struct State;
struct Workload;

// What the inspector's editors work with: the State lock, the application's configurations with their pushes to the
// queues, and the objects its set-up made, lent while the state lives.
struct EditorServices
{
  StateLock& stateLock;
  Configurations& configuration;
  const easel::RenderDevice& device;
  const ApplicationWindow& window;
  ShaderLibrary& shaderLibrary;
  ShaderCache& shaderCache;
  TextureCache& textureCache;
  WorkloadQueue& workloadQueue;
  PresentQueue& presentQueue;
  SharedQueueResources& sharedResources;
  PresetEditors& presetEditors;
  // The editor's copy of the state's debugger settings with its own fields.
  DebuggerInspector& debugger;
  const Profiler& displayListProfiler;
  const Profiler& screenProfiler;
  // The host's settings file the Configuration tab saves to (no save function: none), and whether kiln.json is kept.
  const SettingsStore& settingsStore;
  bool persistsConfiguration = true;
};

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
void applyEditorChanges(const EditorServices& services, State& state, const EditorChanges& changes,
                        uint32_t sampleCount);

// One frame of the inspector's "Game editor" window over the workload shown, built under the state lock, then the
// configuration changes it made pushed to the render queues. opened: the inspector's first frame since F1 opened it.
void drawGameEditor(const EditorServices& services, State& state, Inspector& inspector, Workload& workload,
                    bool opened);
} // namespace Kiln
