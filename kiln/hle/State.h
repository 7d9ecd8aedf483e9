#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/Profiler.h"
#include "kiln/base/UserConfiguration.h"
#include "kiln/base/records/DebuggerSettings.h"
#include "kiln/base/records/TaskWaits.h"
#include "kiln/hle/DisplayList.h"
#include "kiln/hle/DisplayListCursor.h"
#include "kiln/hle/DrawCallRecorder.h"
#include "kiln/hle/FrameServices.h"
#include "kiln/hle/FrameSubmitter.h"
#include "kiln/hle/RDP.h"
#include "kiln/hle/RSP.h"
#include "kiln/hle/RenderToRAMPass.h"
#include "kiln/hle/ScreenUpdater.h"

#include <cstdint>
#include <memory>

namespace Kiln
{
class DisplayListInterpreter;
class FramebufferManager;
struct GBI;

// The renderer's central state for one RDRAM image. The command handlers reach the RSP, the RDP and the parts
// through it: the display-list cursor, the draw-call recorder, the frame submitter, render to RAM and the screen
// updater. It raises the SP and DP interrupts and closes each frame at the full sync. Guarded by the State lock
// (StateLock.h).
struct State
{
  using InterruptCheck = void (*)();

  uint8_t* rdram;
  uint32_t rdramSize;
  uint32_t* miIntrRegister;
  InterruptCheck checkInterrupts;
  std::unique_ptr<RDP> rdp;
  std::unique_ptr<RSP> rsp;
  // The framebuffers the display lists drew, their tile copies and the TMEM words those fill.
  std::unique_ptr<FramebufferManager> framebufferManager;

  // What the application lends: queues, uploaders, worker, caches and configurations.
  FrameServices services;
  DisplayListCursor displayList;
  DrawCallRecorder recorder;
  FrameSubmitter submitter;
  RenderToRAMPass renderToRAMPass;
  ScreenUpdater screen;

  // The words of the half-word commands, read by the commands that follow them.
  uint32_t rdpHalf1 = 0;
  uint32_t rdpHalf2 = 0;
  Profiler displayListProfiler{120};
  // The current graphics task's; the application fills in its interpretation.
  TaskWaits taskWaits;

  // Per-frame values of the extended command set; the full sync consumes them and restores the defaults.
  float texcoordWrapPeriod[4] = {8092.0f, 8092.0f, 0.0f, 0.0f};
  uint16_t refreshRate = 0xFFFF;
  int8_t renderToRAM = -1;
  uint8_t vertexTestZ = 0;
  float ditherNoiseStrength = 1.0f;
  uint8_t extendedRDRAM = 0;

  // Borrowed: the interpreter and the microcode it detected last.
  DisplayListInterpreter* interpreter = nullptr;
  const GBI* gbi = nullptr;

  // The frame debugger's settings, and a user configuration change of the inspector's editor that waits until the
  // queues took it up to be saved.
  DebuggerSettings debugger;
  bool userConfigSavePending = false;

  State(uint8_t* rdram, uint32_t rdramSize, uint32_t* miIntrRegister, InterruptCheck checkInterrupts);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void reset();
  void dpInterrupt();
  void spInterrupt();
  // Takes the application's services; with a workload queue the state records into its write slot.
  void setServices(const FrameServices& lent);
  // From now on the state records into the queue's write slot and hands each frame over at the full sync.
  void setWorkloadQueue(WorkloadQueue* queue);
  void setConfigurations(const UserConfiguration* user, const EmulatorConfiguration* emulator,
                         const EnhancementConfiguration* enhancement);

  uint8_t* fromRDRAM(uint32_t address) const { return rdram + address; }
  // Whether bytes at a physical address lie inside RDRAM.
  bool holdsRDRAM(uint32_t address, uint32_t bytes) const { return uint64_t(address) + bytes <= rdramSize; }
  bool inRDRAM(const void* pointer, size_t bytes) const;

  void setRefreshRate(uint16_t rate) { refreshRate = rate; }
  void setRenderToRAM(int8_t value) { renderToRAM = value; }
  void setExtendedRDRAM(uint8_t flag) { extendedRDRAM = flag; }
  void setDitherNoiseStrength(float value) { ditherNoiseStrength = value; }
  void setTexcoordWrapPeriod(int16_t s, int16_t t);
  void setExtendedOpcode(uint8_t opcode);
  void disableExtendedGBI();

  void startDisplayListProfiling() { displayListProfiler.start(); }
  void endProfiling() { displayListProfiler.end(); }
  // Closes the frame's recording: the last pair is finished, the frame is uploaded (or rendered to RAM) and
  // submitted, and the per-frame values return to their defaults.
  void fullSync();
};
} // namespace Kiln
