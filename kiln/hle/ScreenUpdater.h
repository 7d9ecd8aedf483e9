#pragma once

#include "kiln/base/Profiler.h"
#include "kiln/frame/VI.h"

#include <cstdint>
#include <vector>

namespace Kiln
{
struct FrameServices;
struct Present;
struct State;
struct Workload;

// Hands VI ticks to the present queue: a present goes to the queue's write slot when the VI, the displayed bytes or
// (from a full sync) the frame changed. The last VI, the hash of the displayed bytes and the VI ticks since the VI
// changed feed the history that gives the game's frame rate. While the debugger is paused the last frame is drawn
// and presented again instead.
class ScreenUpdater
{
public:
  ScreenUpdater(State& state, const FrameServices& services);

  void updateScreen(const VI& vi, bool fromFullSync);
  // While the debugger is paused, with both queues idle: the last workload and present are shown again with the
  // debugger's settings.
  void repeatPausedFrame();
  // Whether full syncs present their frame at once ("Present Early", the RDRAM image not forced).
  bool presentsEarly() const;
  // Presents the submitted frame's newest colour image that a VI of the history shows.
  void presentEarly(const Workload& submitted);
  // Forgets the displayed bytes' hash and the VI ticks since the last change (the VI and its history stay).
  void reset();

  // The id of the last queued present.
  uint64_t presentCounter() const { return m_presentCounter; }
  const VI& lastVI() const { return m_lastVI; }
  const VIHistory& viHistory() const { return m_viHistory; }
  uint32_t viChangeCount() const { return m_viChangeCount; }

  // CPU time of the screen updates of a frame, and the time between VI changes.
  Profiler screenUpdateProfiler{120};
  Profiler viChangeProfiler{120};

private:
  // The debugger's framebuffer view, as the present thread shows it.
  void stampDebuggerView(Present& target) const;
  // Copies the displayed 16- or 32-bit image into the present. An image that leaves RDRAM is not copied.
  bool copyDisplayedBytes(const VI& vi, std::vector<uint8_t>& bytes) const;

  State& m_state;
  const FrameServices& m_services;
  VI m_lastVI;
  uint64_t m_displayHash = 0;
  uint32_t m_viChangeCount = 0;
  VIHistory m_viHistory;
  uint64_t m_presentCounter = 0;
  // The colour images a present-early walk saw; kept for its storage.
  std::vector<uint32_t> m_presentEarlyAddresses;
};
} // namespace Kiln
