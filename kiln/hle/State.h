#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/Profiler.h"
#include "kiln/base/UserConfiguration.h"
#include "kiln/base/records/DrawCall.h"
#include "kiln/base/records/Workload.h"
#include "kiln/frame/TextureUploadTracker.h"
#include "kiln/frame/VI.h"
#include "kiln/hle/DisplayList.h"
#include "kiln/hle/DisplayListCursor.h"
#include "kiln/hle/DrawCallRecorder.h"
#include "kiln/hle/FrameServices.h"
#include "kiln/hle/Presets.h"
#include "kiln/hle/RDP.h"
#include "kiln/hle/RSP.h"
#include "kiln/inspector/DebuggerInspector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Kiln
{
class Application;
class BufferUploader;
class DisplayListInterpreter;
class FramebufferManager;
struct Framebuffer;
class PresentQueue;
struct Present;
class RenderWorker;
class ShaderCache;
class ShaderLibrary;
class TextureCache;
class WorkloadQueue;
struct RenderToRAMResources;
struct GBI;

// The renderer's central state for one RDRAM image: RDP state, draw recording and the workload being filled.
struct State
{
  using InterruptCheck = void (*)();

  uint8_t* rdram;
  uint32_t rdramSize;
  uint32_t* miIntrRegister;
  InterruptCheck checkInterrupts;
  // What the application lends: queues, uploaders, worker, caches and configurations.
  FrameServices services;
  // Where the interpreter stands in the game's display lists.
  DisplayListCursor displayList;
  // The pending draw call and the recording of the workload's draw calls.
  DrawCallRecorder recorder;
  std::unique_ptr<RDP> rdp;
  std::unique_ptr<RSP> rsp;

  uint64_t frameCounter = 0;

  // The words of the half-word commands, read by the commands that follow them.
  uint32_t rdpHalf1 = 0;
  uint32_t rdpHalf2 = 0;

  // The framebuffers the display lists drew, their tile copies and the TMEM words those fill.
  std::unique_ptr<FramebufferManager> framebufferManager;

  // The pair ranges the last full sync rendered to RAM one after another.
  std::vector<std::pair<uint32_t, uint32_t>> renderToRAMPairBatches;

  // The workload-queue slot the last full sync filled.
  uint32_t lastWorkloadIndex = 0;
  Profiler displayListProfiler{120};
  // CPU time of the screen updates of a frame, and the time between VI changes.
  Profiler screenUpdateProfiler{120};
  Profiler viChangeProfiler{120};

  // Per-frame values of the extended command set.
  float texcoordWrapPeriod[4] = {8092.0f, 8092.0f, 0.0f, 0.0f};
  uint16_t refreshRate = 0xFFFF;
  int8_t renderToRAM = -1;
  uint8_t vertexTestZ = 0;
  float ditherNoiseStrength = 1.0f;
  uint8_t extendedRDRAM = 0;

  // Borrowed: the interpreter, the microcode it detected last and the workload being filled.
  DisplayListInterpreter* interpreter = nullptr;
  const GBI* gbi = nullptr;
  Workload* workload = nullptr;
  uint64_t workloadCounter = 0;
  uint64_t presentCounter = 0;
  // Texture dumps go to its dump folder while that is set (the inspector's Textures tab sets and clears it).
  TextureUploadTracker textureUploadTracker;
  // The preset libraries every frame applies (loaded at start, edited in the inspector).
  LightsPresetLibrary lightsLibrary;
  MaterialPresetLibrary materialLibrary;
  DrawCallPresetLibrary drawCallLibrary;
  ScenePresetLibrary sceneLibrary;
  // Loads the library files of the folder (PresetLibraryFiles) that exist; a damaged one is reported and skipped.
  void loadPresetLibraries(const std::filesystem::path& folder);
  // Every call's material (its depth mode's defaults, then the matching material presets) and the frame's lights;
  // a step of the full sync.
  void applyPresets();

  // Bits 29-31 of every call's render flags: the targets' high-precision colour and the sample count's log2.
  bool highPrecisionColor = false;
  uint32_t sampleCountLog2 = 0;
  // The hashes the last eviction released and the colour images a present-early walk saw; kept for their storage.
  std::vector<uint64_t> evictedHashes;
  // With render to RAM the full sync draws the frame here and writes it back into RDRAM; null: never.
  std::unique_ptr<RenderToRAMResources> renderToRAMResources;
  std::vector<uint32_t> presentEarlyAddresses;

  // Screen updates: presents go to the present queue's write slot. The last VI, the hash of the displayed bytes and the
  // VI ticks since the VI changed feed the history that gives the game's frame rate. The inspector's editor: the ImGui
  // mouse position of its previous frame (x, y used), the debugger state and a user configuration change that waits
  // until the queues took it up to be saved.
  int32_t lastCursorPosition[4] = {};
  DebuggerInspector debugger;
  bool userConfigSavePending = false;
  // Set by the application: draws the inspector's editor after each full sync in developer mode, and on every
  // screen update while the debugger is paused. The editor inspects editorWorkload(): the frame the full sync just
  // completed, or the paused frame.
  std::function<void()> gameEditor;
  VI lastVI;
  uint64_t displayHash = 0;
  uint32_t viChangeCount = 0;
  VIHistory viHistory;

  State(uint8_t* rdram, uint32_t rdramSize, uint32_t* miIntrRegister, InterruptCheck checkInterrupts);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void reset();
  void dpInterrupt();
  void spInterrupt();
  void setWorkload(Workload* target) { workload = target; }
  // From now on the state records into the queue's write slot and hands each frame over at the full sync.
  void setWorkloadQueue(WorkloadQueue* queue);
  void submitWorkload();
  // The debugger's view settings and free camera, as the workload thread renders them.
  void stampDebuggerSettings(Workload& target) const;
  // The debugger's framebuffer view, as the present thread shows it.
  void stampDebuggerView(Present& target) const;
  // Whether full syncs present their frame at once ("Present Early", the RDRAM image not forced).
  bool presentsEarly() const;
  // Presents the submitted frame's newest colour image that a VI of the history shows.
  void presentEarly(const Workload& submitted);
  void setConfigurations(const UserConfiguration* user, const EmulatorConfiguration* emulator,
                         const EnhancementConfiguration* enhancement);
  // Takes the application's services; with a workload queue the state records into its write slot.
  void setServices(const FrameServices& lent);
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
  // Closes the frame's recording: the last pair is finished and the per-frame values return to their defaults.
  void fullSync();
  // One VI tick: queues a present when the VI, the displayed bytes or (from a full sync) the frame changed. While
  // the debugger is paused the last frame is drawn and presented again instead.
  void updateScreen(const VI& vi, bool fromFullSync);
  // While the debugger is paused, with both queues idle: the last workload and present are shown again with the
  // debugger's settings.
  void repeatPausedFrame();
  // The frame the editor shows: the workload the last full sync filled.
  Workload* editorWorkload();

private:
  void reinterpretTileCopy(FramebufferPair& pair, const DrawCall& call, DrawCallTile& tile);
  // Sampled ranges of the frame's tiles: tile copies that cover them, and developer-mode warnings.
  void validateTiles();
  // Render parameters and flags of every recorded call, in pair, projection and call order.
  void recordGameCallParameters();
  // The frame's draw data and transforms to the write slot's buffers.
  void uploadDrawData();
  // Replays the frame's texture loads into TMEM, queues each tile's texture and copies the draw data to the GPU.
  void uploadTextures();
  void replayTextures(FramebufferPair& pair, size_t& loadPosition, size_t& tilePosition);
  void evictTextures();
  // Draws the frame's pairs batch by batch, replaying their textures, and writes the pixels back into RDRAM.
  void renderFrameToRAM();
  void prepareRenderToRAMPair(uint32_t index);
  void renderPairsToRAM(uint32_t first, uint32_t last);
  void resetRenderToRAMBatch();
};

} // namespace Kiln
