#include "kiln/inspector/InspectorOverlay.h"

#include "kiln/base/FileDialog.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/Inspector.h"
#include "kiln/inspector/PresetEditors.h"

#include <chrono>

namespace Kiln
{
namespace
{
// How long the graphics thread waits for a present to build an editor frame. Presents stop while the window shows
// nothing (minimised) and at quit; the wait must end then.
constexpr std::chrono::milliseconds OfferTimeout{500};
} // namespace

InspectorOverlay::InspectorOverlay(const EditorServices& services, Editors editors, State& state,
                                   std::mutex& stateMutex, const Target& target)
    : m_services(services), m_editors(std::move(editors)), m_state(state), m_stateMutex(stateMutex), m_target(target)
{
}

InspectorOverlay::~InspectorOverlay()
{
  // Answers of dialogs still shown point at the editors.
  FileDialog::dropAnswers();
}

void InspectorOverlay::toggle()
{
  std::shared_ptr<Inspector> closing;
  {
    std::lock_guard lock(m_mutex);
    if (m_inspector != nullptr)
    {
      closing = m_inspector;
      m_closed = std::move(m_inspector);
      m_frameWanted = false;
      m_frameBuilt.notify_all();
    }
  }
  // The closed inspector may be drawn once more before it goes; its layout is written now.
  if (closing != nullptr)
  {
    closing->saveLayout();
    return;
  }
  auto inspector = std::make_shared<Inspector>(m_target.renderInterface, m_target.device, m_target.swapChain,
                                               m_target.graphicsAPI, m_target.window);
  if (!m_target.layoutPath.empty())
  {
    inspector->setIniFilename(m_target.layoutPath);
  }
  std::lock_guard lock(m_mutex);
  m_inspector = std::move(inspector);
  m_opened = true;
}

std::shared_ptr<Inspector> InspectorOverlay::inspector() const
{
  std::lock_guard lock(m_mutex);
  return m_inspector;
}

void InspectorOverlay::deviceReady(easel::RenderInterface* renderInterface, easel::RenderDevice* device)
{
  std::shared_ptr<Inspector> open;
  {
    std::lock_guard lock(m_mutex);
    m_target.renderInterface = renderInterface;
    m_target.device = device;
    open = m_inspector;
  }
  if (open != nullptr)
  {
    open->deviceReady(renderInterface, device);
  }
}

bool InspectorOverlay::handleEvent(const SDL_Event& event)
{
  const std::shared_ptr<Inspector> open = inspector();
  return open != nullptr && open->handleSdlEvent(event);
}

bool InspectorOverlay::hasKeyboardFocus() const
{
  const std::shared_ptr<Inspector> open = inspector();
  return open != nullptr && open->hasKeyboardFocus();
}

void InspectorOverlay::offerState()
{
  {
    std::lock_guard lock(m_mutex);
    if (!m_frameWanted)
    {
      return;
    }
  }
  if (WorkloadQueue* queue = m_state.services.workloadQueue)
  {
    queue->waitForWorkloadId(m_state.submitter.workloadCounter());
  }
  std::unique_lock lock(m_mutex);
  m_frameBuilt.wait_for(lock, OfferTimeout, [&] { return !m_frameWanted; });
  // Offered once per present that went without: a window that stopped presenting is not waited for again.
  m_frameWanted = false;
}

bool InspectorOverlay::waitForFrameAfter(uint64_t built, std::chrono::milliseconds timeout)
{
  std::unique_lock lock(m_mutex);
  return m_frameBuilt.wait_for(lock, timeout, [&] { return m_builtFrames > built; });
}

bool InspectorOverlay::frameReady() const
{
  const Workload* workload = m_state.submitter.editorWorkload();
  const WorkloadQueue* queue = m_state.services.workloadQueue;
  return workload != nullptr && (queue == nullptr || workload->workloadId <= queue->processedWorkloadId());
}

void InspectorOverlay::draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer)
{
  std::shared_ptr<Inspector> open;
  std::shared_ptr<Inspector> closed;
  bool opened = false;
  {
    std::lock_guard lock(m_mutex);
    open = m_inspector;
    opened = m_opened;
    // The presents before this one have run.
    closed = std::move(m_closed);
  }
  if (open == nullptr)
  {
    return;
  }
  // The graphics thread may wait for this very present while it holds the state: never wait for it here.
  std::unique_lock state(m_stateMutex, std::try_to_lock);
  if (state.owns_lock() && frameReady())
  {
    FileDialog::runAnswers();
    {
      // A dialog program shown from this frame must not hold the presents.
      FileDialog::Deferred deferred;
      drawGameEditor(m_services, m_state, *open, opened);
    }
    state.unlock();
    m_builtFrames++;
    std::lock_guard lock(m_mutex);
    m_opened = m_opened && !opened;
    m_frameWanted = false;
    m_frameBuilt.notify_all();
  }
  else
  {
    std::lock_guard lock(m_mutex);
    m_frameWanted = true;
  }
  open->draw(commandList, framebuffer);
}

void InspectorOverlay::deviceLost()
{
  std::shared_ptr<Inspector> closing;
  std::shared_ptr<Inspector> closed;
  {
    std::lock_guard lock(m_mutex);
    closing = std::move(m_inspector);
    closed = std::move(m_closed);
  }
  m_frameBuilt.notify_all();
  if (closing != nullptr)
  {
    closing->deviceLost();
  }
  if (closed != nullptr)
  {
    closed->deviceLost();
  }
}
} // namespace Kiln
