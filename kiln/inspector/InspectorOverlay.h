// The inspector over the game: F1 opens and closes it. Its frames are built on the present thread as it draws them,
// from the frame the last full sync filled once the workload thread is done with it, while the graphics thread
// leaves the state alone; when a frame cannot be built the last one stays on screen, input waits for the next and
// the graphics thread offers the state before its next task.
#pragma once

#include "kiln/inspector/GameEditor.h"
#include "kiln/public/Overlay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

struct SDL_Window;

namespace Kiln
{
class Inspector;

class InspectorOverlay final : public Overlay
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
    easel::RenderSwapChain* swapChain = nullptr;
    int graphicsAPI = 0;
    SDL_Window* window = nullptr;
    // Where ImGui keeps the windows' layout; empty for none.
    std::filesystem::path layoutPath;
  };

  // stateMutex: held by the graphics thread while it works on the state.
  InspectorOverlay(const EditorServices& services, Editors editors, State& state, std::mutex& stateMutex,
                   const Target& target);
  ~InspectorOverlay() override;
  InspectorOverlay(const InspectorOverlay&) = delete;
  InspectorOverlay& operator=(const InspectorOverlay&) = delete;

  // Opens the inspector, or closes the open one.
  void toggle();
  // The open inspector, null while it is closed.
  std::shared_ptr<Inspector> inspector() const;
  // Called by the graphics thread before it takes the state. When a present could not build an editor frame, waits
  // with the state free until the workload thread rendered the last frame and a present built an editor frame from it.
  void offerState();
  // Editor frames built so far.
  uint64_t builtFrames() const { return m_builtFrames; }
  // Waits until more than `built` editor frames were built; false when the timeout passed first.
  bool waitForFrameAfter(uint64_t built, std::chrono::milliseconds timeout);
  const EditorServices& services() const { return m_services; }
  DebuggerInspector& debuggerEditor() { return *m_editors.debugger; }

  void deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device) override;
  bool handleEvent(const SDL_Event& event) override;
  bool hasKeyboardFocus() const override;
  // Never: captured frames show the game.
  bool drawsOverCaptures() const override { return false; }
  // Builds the next editor frame when the state and the frame allow it, then records the last one built.
  void draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer) override;
  void deviceLost() override;

private:
  // The frame the last full sync filled has been through the workload thread (its lights matched).
  bool frameReady() const;

  EditorServices m_services;
  Editors m_editors;
  State& m_state;
  std::mutex& m_stateMutex;
  Target m_target;
  mutable std::mutex m_mutex;
  std::shared_ptr<Inspector> m_inspector;
  // A closed inspector lives on until the present that drew it last has run.
  std::shared_ptr<Inspector> m_closed;
  // Set when F1 opened the inspector; the first frame built clears it.
  bool m_opened = false;
  // A present drew the inspector without building a frame; the next one built clears it.
  bool m_frameWanted = false;
  std::condition_variable m_frameBuilt;
  std::atomic<uint64_t> m_builtFrames{0};
};
} // namespace Kiln
