#include "common/refusals.h"
#include "kiln/app/Application.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/textures/TextureCache.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>

namespace Kiln
{
namespace
{
// Flips a flag that other threads read, with a compare-exchange so that no flip is lost.
void flipFlag(std::atomic<bool>& flag)
{
  bool value = flag.load();
  while (!flag.compare_exchange_weak(value, !value))
  {
  }
}

// Where a mouse event happened, in window coordinates; false for other events.
bool pointerOf(const SDL_Event& event, int32_t& x, int32_t& y)
{
  switch (event.type)
  {
  case SDL_MOUSEMOTION:
    x = event.motion.x;
    y = event.motion.y;
    return true;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    x = event.button.x;
    y = event.button.y;
    return true;
  case SDL_MOUSEWHEEL:
    x = event.wheel.mouseX;
    y = event.wheel.mouseY;
    return true;
  default:
    return false;
  }
}

// A key or mouse button event's key in the held presses: the type of its press and its scancode or button number.
std::pair<uint32_t, int32_t> heldPressOf(const SDL_Event& event)
{
  if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP)
  {
    return {SDL_MOUSEBUTTONDOWN, event.button.button};
  }
  return {SDL_KEYDOWN, event.key.keysym.scancode};
}

// Whether a motion event says the mouse button is held.
bool motionHolds(const SDL_Event& event, int32_t button)
{
  return button >= 1 && button <= 32 && (event.motion.state & SDL_BUTTON(uint32_t(button))) != 0;
}

constexpr uint32_t NoHotkey = UINT32_MAX;

// 0 for F1 .. 3 for F4 going down, NoHotkey for other events.
uint32_t hotkeyOf(const SDL_Event& event)
{
  if (event.type != SDL_KEYDOWN || event.key.keysym.scancode < SDL_SCANCODE_F1 ||
      event.key.keysym.scancode > SDL_SCANCODE_F4)
  {
    return NoHotkey;
  }
  return uint32_t(event.key.keysym.scancode - SDL_SCANCODE_F1);
}

// Keys go first to the overlay that holds the keyboard, the mouse to the topmost (last drawn) with a window under the
// pointer; then the others in order. Leaves the overlays in the order offered; the one that took the event, or end().
std::vector<std::shared_ptr<Overlay>>::iterator offerToOverlays(std::vector<std::shared_ptr<Overlay>>& overlays,
                                                                const SDL_Event& event)
{
  // The topmost overlay (the last drawn) that holds the keyboard, or has a window under the pointer, goes first: a
  // text field of the inspector over the open menu gets the keys typed into it.
  const auto topmost = [&](auto holds)
  {
    const auto top = std::find_if(overlays.rbegin(), overlays.rend(), holds);
    return top == overlays.rend() ? overlays.end() : std::prev(top.base());
  };
  auto first = overlays.end();
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT)
  {
    first = topmost([](const std::shared_ptr<Overlay>& overlay) { return overlay->hasKeyboardFocus(); });
  }
  else if (int32_t x = 0, y = 0; pointerOf(event, x, y))
  {
    first = topmost([&](const std::shared_ptr<Overlay>& overlay) { return overlay->hasWindowAt(x, y); });
  }
  std::rotate(overlays.begin(), first, first == overlays.end() ? first : first + 1);
  return std::find_if(overlays.begin(), overlays.end(),
                      [&](const std::shared_ptr<Overlay>& overlay) { return overlay->handleEvent(event); });
}
} // namespace

bool Application::overlayHoldsKeyboard()
{
  const std::vector<std::shared_ptr<Overlay>> overlays = currentOverlays();
  return std::any_of(overlays.begin(), overlays.end(),
                     [](const std::shared_ptr<Overlay>& overlay) { return overlay->hasKeyboardFocus(); });
}

std::vector<std::shared_ptr<Overlay>> Application::currentOverlays()
{
  std::lock_guard lock(m_overlayMutex);
  return m_queueTakesOverlays ? presentQueue->overlays() : m_waitingOverlays;
}

void Application::addOverlay(std::shared_ptr<Overlay> overlay)
{
  std::lock_guard lock(m_overlayMutex);
  if (!m_queueTakesOverlays)
  {
    m_waitingOverlays.push_back(std::move(overlay));
    return;
  }
  overlay->deviceReady(renderInterface.get(), device.get());
  presentQueue->addOverlay(std::move(overlay));
}

void Application::removeOverlay(const Overlay* overlay)
{
  std::lock_guard lock(m_overlayMutex);
  std::erase_if(m_waitingOverlays, [&](const std::shared_ptr<Overlay>& added) { return added.get() == overlay; });
  if (m_queueTakesOverlays)
  {
    presentQueue->removeOverlay(overlay);
  }
}

void Application::handOverOverlays()
{
  std::lock_guard lock(m_overlayMutex);
  m_queueTakesOverlays = true;
  std::vector<std::shared_ptr<Overlay>> waiting = std::move(m_waitingOverlays);
  m_waitingOverlays.clear();
  for (const std::shared_ptr<Overlay>& overlay : waiting)
  {
    presentQueue->addOverlay(overlay, false);
  }
  if (waiting.empty())
  {
    return;
  }
  std::error_code refused;
  m_overlayInitThread = vesk::try_start_thread(refused,
                                               [this, overlays = waiting]
                                               {
                                                 setCurrentThreadName("Kiln Overlay Init");
                                                 readyOverlays(overlays);
                                               });
  // Without a thread for it they are made ready here, before the game boots.
  if (!m_overlayInitThread.joinable())
  {
    readyOverlays(waiting);
  }
}

void Application::readyOverlays(const std::vector<std::shared_ptr<Overlay>>& overlays)
{
  for (const std::shared_ptr<Overlay>& overlay : overlays)
  {
    overlay->deviceReady(renderInterface.get(), device.get());
    presentQueue->overlayReady(overlay.get());
  }
}

bool Application::handleEvent(const SDL_Event& event)
{
  std::lock_guard events(m_eventMutex);
  const bool press = event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN;
  const bool release = event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP;
  // A held key's repeats and release, a held button's release and the motion while a button is held (the lowest
  // numbered, when there are more) follow the press.
  auto held = m_heldPresses.end();
  if (release || (event.type == SDL_KEYDOWN && event.key.repeat != 0))
  {
    held = m_heldPresses.find(heldPressOf(event));
  }
  else if (event.type == SDL_MOUSEMOTION)
  {
    held = std::find_if(m_heldPresses.begin(), m_heldPresses.end(),
                        [&](const auto& entry)
                        { return entry.first.first == SDL_MOUSEBUTTONDOWN && motionHolds(event, entry.first.second); });
  }
  if (held != m_heldPresses.end())
  {
    const bool taken = followHeldPress(event, held->second);
    if (release)
    {
      m_heldPresses.erase(held);
    }
    return taken;
  }
  HeldPress route;
  const bool taken = routeEvent(event, route);
  if (press)
  {
    m_heldPresses[heldPressOf(event)] = std::move(route);
  }
  return taken;
}

bool Application::routeEvent(const SDL_Event& event, HeldPress& route)
{
  const uint32_t hotkey = m_hotkeysLive ? hotkeyOf(event) : NoHotkey;
  // F1 opens and closes the inspector over everything, the open menu included. A held F1 does it once: its repeats
  // are the hotkey's too, and change nothing.
  if (hotkey == 0 && (event.key.repeat != 0 ? developerMode() : handleHotkey(hotkey)))
  {
    route.layer = HeldPress::Layer::Hotkey;
    return true;
  }
  std::vector<std::shared_ptr<Overlay>> overlays = currentOverlays();
  const auto taker = offerToOverlays(overlays, event);
  const bool overlayTook = taker != overlays.end();
  route.offered.assign(overlays.begin(), overlayTook ? taker + 1 : taker);
  if (overlayTook)
  {
    route.layer = HeldPress::Layer::Overlay;
    return true;
  }
  const bool hotkeyTook = hotkey != NoHotkey && hotkey != 0 && handleHotkey(hotkey);
  route.layer = hotkeyTook ? HeldPress::Layer::Hotkey : HeldPress::Layer::Game;
  return hotkeyTook;
}

bool Application::followHeldPress(const SDL_Event& event, const HeldPress& held)
{
  if (event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP)
  {
    // Every overlay offered the press hears its release, wherever the pointer is now, so that none holds the key or
    // button on.
    for (const std::weak_ptr<Overlay>& offered : held.offered)
    {
      if (const std::shared_ptr<Overlay> overlay = offered.lock())
      {
        overlay->handleEvent(event);
      }
    }
    return held.layer != HeldPress::Layer::Game;
  }
  switch (held.layer)
  {
  case HeldPress::Layer::Overlay:
    if (const std::shared_ptr<Overlay> overlay = held.offered.back().lock())
    {
      overlay->handleEvent(event);
    }
    return true;
  case HeldPress::Layer::Hotkey:
  {
    // F1's repeats change nothing; F2 to F4 follow every key-down, repeats included.
    const uint32_t hotkey = m_hotkeysLive ? hotkeyOf(event) : NoHotkey;
    return hotkey == 0 || (hotkey != NoHotkey && handleHotkey(hotkey));
  }
  case HeldPress::Layer::Game:
    break;
  }
  return false;
}

bool Application::handleHotkey(uint32_t index)
{
  // Without developer mode the keys stay the game's; F1 only says why the inspector does not open.
  const bool developer = developerMode();
  if (developer || index == 0)
  {
    processHotkey(index);
  }
  return developer;
}

bool Application::developerMode()
{
  const std::unique_lock held = holdState();
  return configurations.user.developerMode;
}

void Application::processHotkey(uint32_t index)
{
  if (!developerMode())
  {
    if (index == 0)
    {
      std::fputs("Inspector is not available: developer mode is not enabled in the configuration.\n", stdout);
      std::fflush(stdout);
    }
    return;
  }
  switch (index)
  {
  case 1:
    // The workload queue's developer flag: draw every call with the ubershaders.
    if (workloadQueue != nullptr)
    {
      flipFlag(workloadQueue->ubershadersOnly);
    }
    break;
  case 2:
    // The present queue's developer flag: show the RDRAM image; "Present Early" is off while it is set.
    if (presentQueue != nullptr)
    {
      flipFlag(presentQueue->showRamImage);
    }
    break;
  case 3:
    // Both of F4's jobs (this and the inspector's pause) follow the same key-down events, repeats included.
    if (textureCache != nullptr)
    {
      textureCache->toggleReplacements();
    }
    break;
  default:
    break;
  }
  for (const std::shared_ptr<Overlay>& overlay : currentOverlays())
  {
    overlay->hotkey(index);
  }
}
} // namespace Kiln
