// The tests' way into an application: its parts by reference, to build one piece by piece before set-up and to read
// what set-up made. The configurations are the State lock's: a test that reads or writes them while renderer threads
// run holds it (or uses the application's locked changes).
#pragma once

#include "kiln/app/Application.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/GameEditor.h"
#include "kiln/inspector/InspectorOverlay.h"

namespace Kiln
{
struct ApplicationInternals
{
  explicit ApplicationInternals(Application& app)
      : application(app), platform(app.platform), dataPaths(app.dataPaths), interpreter(app.interpreter),
        state(app.state), appWindow(app.appWindow), device(app.device), swapChain(app.swapChain),
        shaderCache(app.shaderCache), textureCache(app.textureCache), shaderLibrary(app.shaderLibrary),
        workloadQueue(app.workloadQueue), presentQueue(app.presentQueue),
        sharedQueueResources(app.sharedQueueResources), renderInterface(app.renderInterface),
        multisampling(app.multisampling), threadCount(app.threadCount), framebufferRenderer(app.framebufferRenderer),
        inspector(inspectorOf(app)), configurations(app.configurations), stateMutex(app.m_stateLock.mutex()),
        debuggerEditor(inspector != nullptr ? &inspector->debuggerEditor() : nullptr)
  {
  }

  // The application behind the renderer's front door.
  static Application& applicationOf(Renderer& renderer) { return *renderer.m_application; }

  // The inspector's overlay among the present queue's; null before set-up.
  static std::shared_ptr<InspectorOverlay> inspectorOf(Application& app)
  {
    if (app.presentQueue == nullptr)
    {
      return nullptr;
    }
    for (const std::shared_ptr<Overlay>& overlay : app.presentQueue->overlays())
    {
      if (auto found = std::dynamic_pointer_cast<InspectorOverlay>(overlay))
      {
        return found;
      }
    }
    return nullptr;
  }

  // Waits until the queues are idle, then deletes every specialised shader and forgets the submitted descriptions.
  void waitForIdleAndClearShaders() { application.waitForIdleAndClearShaders(); }

  // What the inspector's editors are given; after set-up only.
  EditorServices editorServices() { return inspector->services(); }
  // The open inspector, null while it is closed or before set-up.
  std::shared_ptr<Inspector> openInspector() const { return inspector != nullptr ? inspector->inspector() : nullptr; }

  Application& application;
  Application::Platform& platform;
  DataPaths& dataPaths;
  std::unique_ptr<DisplayListInterpreter>& interpreter;
  std::unique_ptr<State>& state;
  std::unique_ptr<ApplicationWindow>& appWindow;
  std::unique_ptr<easel::RenderDevice>& device;
  std::unique_ptr<easel::RenderSwapChain>& swapChain;
  std::unique_ptr<ShaderCache>& shaderCache;
  std::unique_ptr<TextureCache>& textureCache;
  std::unique_ptr<ShaderLibrary>& shaderLibrary;
  std::unique_ptr<WorkloadQueue>& workloadQueue;
  std::unique_ptr<PresentQueue>& presentQueue;
  std::unique_ptr<SharedQueueResources>& sharedQueueResources;
  std::unique_ptr<easel::RenderInterface>& renderInterface;
  easel::RenderMultisampling& multisampling;
  uint32_t& threadCount;
  FramebufferPairRenderer*& framebufferRenderer;
  std::shared_ptr<InspectorOverlay> inspector;
  // Under the State lock.
  Configurations& configurations;
  // Held by the graphics thread's work on the state; a test that changes the state while presents run takes it.
  std::mutex& stateMutex;
  // The editor's copy of the debugger settings with its popup and reveal fields; null before set-up.
  DebuggerInspector* debuggerEditor;
};

inline ApplicationInternals internals(Application& app)
{
  return ApplicationInternals(app);
}
} // namespace Kiln
