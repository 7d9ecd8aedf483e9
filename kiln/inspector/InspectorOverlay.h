// The inspector over the game, among the present queue's overlays from set-up on (drawn only while open): F1 opens and
// closes it, F4 pauses or resumes while the Debugger tab shows. Its editor frames are built from the newest frame the
// workload thread has rendered, by the graphics thread at the start of each task (so typed input waits at most one game
// frame and the graphics thread never waits for a present), and by the present thread whenever the graphics thread
// leaves the state alone and built none since the last present (so the inspector answers while the game is paused or a
// graphics task is held). Opening it puts it over the other overlays. What it asks of the state (the resume of a game
// it paused) the graphics thread applies at the start of its next task or screen update.
#pragma once

#include "kiln/inspector/GameEditor.h"
#include "kiln/public/Overlay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

struct SDL_Window;

namespace Kiln
{
class Inspector;

class InspectorOverlay final : public Overlay, public std::enable_shared_from_this<InspectorOverlay>
{
public:
  // The editors the services point at; the overlay keeps them.
  struct Editors
  {
    std::unique_ptr<PresetEditors> presets;
    std::unique_ptr<DebuggerInspector> debugger;
  };

  // What the inspector is made for when it opens.
  struct Target
  {
    easel::RenderInterface* renderInterface = nullptr;
    easel::RenderDevice* device = nullptr;
    int graphicsAPI = 0;
    SDL_Window* window = nullptr;
    // Where ImGui keeps the windows' layout; empty for none.
    std::filesystem::path layoutPath;
  };

  // What set-up made, lent to the editors the overlay makes.
  using LendServices = std::function<EditorServices(PresetEditors& presets, DebuggerInspector& debugger)>;

  InspectorOverlay(const LendServices& lend, State& state, const Target& target);
  // Graphics thread, at set-up: a closed inspector among the present queue's overlays, its work under the State lock
  // hooked to the configurations'.
  static void attach(const LendServices& lend, State& state, const Target& target);
  ~InspectorOverlay() override;
  InspectorOverlay(const InspectorOverlay&) = delete;
  InspectorOverlay& operator=(const InspectorOverlay&) = delete;

  // Main thread: opens the inspector over the other overlays, or closes the open one and leaves the overlays; closing
  // it resumes a paused game.
  void toggle();
  // Main thread: F4 went down outside the inspector; the next editor frame pauses or resumes once for it while the
  // Debugger tab shows.
  void pressPause();
  // The open inspector, null while it is closed.
  std::shared_ptr<Inspector> inspector() const;
  // Graphics thread, holding the State lock at the start of a task (taskStart) or screen update: applies what the
  // inspector asked of the state; at a task's start it builds an editor frame too.
  void stateHeld(bool taskStart);
  // Editor frames built so far.
  uint64_t builtFrames() const { return m_builtFrames; }
  // Waits until more than `built` editor frames were built; false when the timeout passed first.
  bool waitForFrameAfter(uint64_t built, std::chrono::milliseconds timeout);
  const EditorServices& services() const { return m_services; }
  DebuggerInspector& debuggerEditor() { return *m_editors.debugger; }

  void deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device) override;
  bool handleEvent(const SDL_Event& event) override;
  bool hasKeyboardFocus() const override;
  bool hasWindowAt(int32_t x, int32_t y) const override;
  // Never: captured frames show the game.
  bool drawsOverCaptures() const override { return false; }
  // F1 opens or closes the inspector; F4 counts towards the pause.
  void hotkey(uint32_t index) override;
  // Builds an editor frame when the state is free and none was built since the last present, then records the last
  // one built.
  void draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer) override;
  void deviceLost() override;

private:
  // The newest frame the workload thread rendered (its lights matched); null before the first. Under the state lock.
  Workload* shownWorkload() const;
  // Under the state lock: builds an editor frame of the open inspector.
  void buildFrame(bool graphicsThread);

  Editors m_editors;
  EditorServices m_services;
  State& m_state;
  Target m_target;
  mutable std::mutex m_mutex;
  std::shared_ptr<Inspector> m_inspector;
  // A closed inspector lives on until the present that drew it last has run.
  std::shared_ptr<Inspector> m_closed;
  // Set when F1 opened the inspector; the first frame built clears it.
  bool m_opened = false;
  // The graphics thread built an editor frame since the last present.
  bool m_builtSincePresent = false;
  std::condition_variable m_frameBuilt;
  // F4 presses the next editor frame takes; a resume the graphics thread owes the closed inspector.
  std::atomic<uint32_t> m_pausePresses{0};
  std::atomic<bool> m_resumeWanted{false};
  std::atomic<uint64_t> m_builtFrames{0};
};
} // namespace Kiln
