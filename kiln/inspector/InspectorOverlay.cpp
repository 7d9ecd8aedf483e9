/*
 * Puts the Inspector among the present queue's overlays and decides which thread builds its editor
 * frames. m_mutex guards the open and closed inspector pointers, the opened flag, the target and
 * the built-since-present flag; each method copies the shared_ptr under it and then works outside
 * it. The graphics thread builds a frame through stateHeld at each task's start, while draw on the
 * present thread builds one only when none was built since the last present and the state lock is
 * free at once, and then records the last finished frame. toggle parks a closing inspector in
 * m_closed so the next draw releases it.
 */
#include "kiln/inspector/InspectorOverlay.h"

#include "kiln/base/FileDialog.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"
#include "kiln/hle/StateLock.h"
#include "kiln/inspector/Configurations.h"
#include "kiln/inspector/DebuggerInspector.h"
#include "kiln/inspector/Inspector.h"
#include "kiln/inspector/PresetEditors.h"

#include <chrono>

namespace Kiln
{
// m_editors is declared before m_services, so both editors exist when lend receives references to
// them; reordering those members would hand lend dangling objects.
InspectorOverlay::InspectorOverlay(const LendServices& lend, State& state, const Target& target)
    : m_editors{std::make_unique<PresetEditors>(), std::make_unique<DebuggerInspector>()},
      m_services(lend(*m_editors.presets, *m_editors.debugger)), m_state(state), m_target(target)
{
}

void InspectorOverlay::attach(const LendServices& lend, State& state, const Target& target)
{
  const auto overlay = std::make_shared<InspectorOverlay>(lend, state, target);
  // Each time the configurations hold the state, the overlay applies an owed resume and, at a
  // task's start, builds a frame.
  overlay->m_services.configuration.setStateObserver([raw = overlay.get()](bool taskStart)
                                                     { raw->stateHeld(taskStart); });
  overlay->m_services.presentQueue.addOverlay(overlay, false);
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
      // closing keeps a reference for the work after the lock, while m_closed keeps it alive until
      // a draw takes it, as a present already queued may still record it.
      closing = m_inspector;
      m_closed = std::move(m_inspector);
      // Wakes waitForFrameAfter callers; they recheck their count and wait on when no frame was
      // built.
      m_frameBuilt.notify_all();
    }
  }
  // The closed inspector may be drawn once more before it goes; its layout is written now. A game it paused goes on,
  // as nothing would show the pause any more.
  if (closing != nullptr)
  {
    // Re-added the way attach adds it, giving up its place over the other overlays.
    m_services.presentQueue.removeOverlay(this);
    m_services.presentQueue.addOverlay(shared_from_this(), false);
    closing->saveLayout();
    // Unread F4 presses are dropped; the resume itself is applied by stateHeld on the graphics
    // thread under the state lock.
    m_pausePresses = 0;
    m_resumeWanted = true;
    return;
  }
  auto inspector = std::make_shared<Inspector>(m_target.renderInterface, m_target.device, &m_services.sharedResources,
                                               m_target.graphicsAPI, m_target.window);
  if (!m_target.layoutPath.empty())
  {
    inspector->setIniFilename(m_target.layoutPath);
  }
  {
    std::lock_guard lock(m_mutex);
    m_inspector = std::move(inspector);
    // Tells the first frame built that F1 just opened it.
    m_opened = true;
  }
  // Drawn from now on, over the overlays added since.
  m_services.presentQueue.removeOverlay(this);
  // The default argument puts it over every overlay added before now.
  m_services.presentQueue.addOverlay(shared_from_this());
}

void InspectorOverlay::hotkey(uint32_t index)
{
  // Index 0 toggles and 3 counts a pause press; any other index does nothing.
  if (index == 0)
  {
    toggle();
  }
  else if (index == 3)
  {
    pressPause();
  }
}

void InspectorOverlay::pressPause()
{
  // Presses while closed are not counted, so none waits for the next opening.
  if (inspector() != nullptr)
  {
    m_pausePresses++;
  }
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
    // Stored so an inspector opened later is made on the new device.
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

bool InspectorOverlay::hasWindowAt(int32_t x, int32_t y) const
{
  const std::shared_ptr<Inspector> open = inspector();
  return open != nullptr && open->hasWindowAt(x, y);
}

void InspectorOverlay::stateHeld(bool taskStart)
{
  // exchange clears the flag, so each close resumes at most once.
  if (m_resumeWanted.exchange(false))
  {
    m_state.debugger.paused = false;
  }
  if (taskStart)
  {
    buildFrame(true);
  }
}

bool InspectorOverlay::waitForFrameAfter(uint64_t built, std::chrono::milliseconds timeout)
{
  std::unique_lock lock(m_mutex);
  return m_frameBuilt.wait_for(lock, timeout, [&] { return m_builtFrames > built; });
}

Workload* InspectorOverlay::shownWorkload() const
{
  // Example: processed is 7 and the last workload is 8, so the loop looks for the slot holding 7
  // that the graphics thread is not filling.
  Workload* last = m_state.submitter.editorWorkload();
  WorkloadQueue* queue = m_state.services.workloadQueue;
  if (queue == nullptr)
  {
    return last;
  }
  const uint64_t processed = queue->processedWorkloadId();
  if (last != nullptr && last->workloadId <= processed)
  {
    return last;
  }
  // A newer frame is still being rendered: the one before it, unless the graphics thread is filling its slot again.
  for (Workload& workload : queue->workloads)
  {
    // processed 0 means nothing was rendered yet, so no slot matches.
    if (processed != 0 && workload.workloadId == processed && &workload != &queue->currentWorkload())
    {
      return &workload;
    }
  }
  return nullptr;
}

void InspectorOverlay::buildFrame(bool graphicsThread)
{
  std::shared_ptr<Inspector> open;
  bool opened = false;
  {
    std::lock_guard lock(m_mutex);
    open = m_inspector;
    opened = m_opened;
  }
  // With no inspector or no rendered frame nothing is built and the count stays, so waiters go on
  // waiting.
  Workload* workload = open != nullptr ? shownWorkload() : nullptr;
  if (workload == nullptr)
  {
    return;
  }
  FileDialog::runAnswers();
  // exchange hands this frame every press counted so far and zeroes the count; a press arriving
  // later goes to the next frame.
  m_editors.debugger->pausePresses = m_pausePresses.exchange(0);
  {
    // A dialog program shown from this frame holds neither the game nor the presents.
    FileDialog::Deferred deferred;
    drawGameEditor(m_services, m_state, *open, *workload, opened);
  }
  m_builtFrames++;
  std::lock_guard lock(m_mutex);
  // Cleared only when this frame saw it set: if F1 reopened after the copy, opened is false and
  // the new flag stays for the next frame.
  m_opened = m_opened && !opened;
  // A present-thread frame leaves the flag as it is, so the next draw may build again.
  m_builtSincePresent = m_builtSincePresent || graphicsThread;
  m_frameBuilt.notify_all();
}

void InspectorOverlay::draw(easel::RenderCommandList* commandList, easel::RenderFramebuffer* framebuffer)
{
  std::shared_ptr<Inspector> open;
  std::shared_ptr<Inspector> closed;
  bool built = false;
  {
    std::lock_guard lock(m_mutex);
    open = m_inspector;
    // Read and cleared together, so one graphics-thread frame spares only the next present's
    // build.
    built = m_builtSincePresent;
    m_builtSincePresent = false;
    // The presents before this one have run.
    closed = std::move(m_closed);
  }
  // A closed inspector taken above is released when this function returns, after any recording.
  if (open == nullptr)
  {
    return;
  }
  if (!built)
  {
    // The graphics thread may wait for this very present while it holds the state: never wait for it here.
    std::unique_lock state(m_services.stateLock.mutex(), std::try_to_lock);
    // buildFrame runs with the state lock held as it requires; the lock is released at the end of
    // the block, before recording.
    if (state.owns_lock())
    {
      buildFrame(false);
    }
  }
  // Records the last finished frame, which may be older when no frame could be built now.
  open->draw(commandList, framebuffer);
}

void InspectorOverlay::deviceLost()
{
  std::shared_ptr<Inspector> closing;
  std::shared_ptr<Inspector> closed;
  {
    std::lock_guard lock(m_mutex);
    // Both are taken, so no later draw records through either.
    closing = std::move(m_inspector);
    closed = std::move(m_closed);
  }
  // Waiters find no new frame, since none can be built without an inspector, and wait until their
  // timeout.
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
