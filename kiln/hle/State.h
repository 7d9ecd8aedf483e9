#pragma once

#include "kiln/base/EmulatorConfiguration.h"
#include "kiln/base/Profiler.h"
#include "kiln/base/UserConfiguration.h"
#include "kiln/base/records/DrawCall.h"
#include "kiln/base/records/Workload.h"
#include "kiln/frame/TextureUploadTracker.h"
#include "kiln/frame/VI.h"
#include "kiln/hle/DisplayList.h"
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

// Change bits of the pending draw call.
namespace Change
{
constexpr uint32_t Scissor = 5;
constexpr uint32_t Combine = 7;
constexpr uint32_t Texture = 8;
constexpr uint32_t OtherMode = 9;
constexpr uint32_t GeometryMode = 11;
constexpr uint32_t PrimColor = 12;
constexpr uint32_t EnvColor = 13;
constexpr uint32_t FogColor = 14;
constexpr uint32_t FillColor = 15;
constexpr uint32_t BlendColor = 16;
constexpr uint32_t Lights = 18;
constexpr uint32_t FramebufferPair = 21;
constexpr uint32_t PrimDepth = 22;
constexpr uint32_t Convert = 23;
constexpr uint32_t Key = 24;
constexpr uint32_t ObjRenderMode = 25;
constexpr uint32_t VertexTest = 26;
constexpr uint32_t ExtendedFlags = 27;
constexpr uint32_t ResetMask = 0x0FFFFFFF;
} // namespace Change

// Why a display list ended before its end command.
enum class DisplayListStop
{
  None,
  LeftRDRAM,
  ReturnStackFull,
  CommandLimit,
  NoMicrocode,
};

const char* displayListStopText(DisplayListStop stop);

// The renderer's central state for one RDRAM image: RDP state, draw recording and the workload being filled.
struct State
{
  using InterruptCheck = void (*)();

  static constexpr uint32_t MaxReturnDepth = 1024;

  struct OpenGroup
  {
    uint32_t fbPairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t gameCallIndex = 0;
    uint32_t callCount = 0;
    const void* key = nullptr;
  };

  uint8_t* rdram;
  uint32_t rdramSize;
  uint32_t* miIntrRegister;
  InterruptCheck checkInterrupts;
  std::unique_ptr<RDP> rdp;
  std::unique_ptr<RSP> rsp;

  // Draw recording.
  DrawCall drawCall;
  uint32_t changeMask = Change::ResetMask;
  OpenGroup drawCallGroup;
  std::vector<DisplayList*> returnStack;
  uint64_t frameCounter = 0;
  size_t analysedLoadCount = 0;
  bool vertexTestActive = false;

  // The words of the half-word commands, read by the commands that follow them.
  uint32_t rdpHalf1 = 0;
  uint32_t rdpHalf2 = 0;

  // The framebuffers the display lists drew, their tile copies and the TMEM words those fill. Operations and
  // discarded addresses wait here until the current pair is finished. The RAM check of the next display list looks
  // for CPU writes into the tracked framebuffers.
  std::unique_ptr<FramebufferManager> framebufferManager;
  FramebufferOperations pendingFramebufferOperations;
  std::vector<uint32_t> pendingDiscardedAddresses;
  bool ramCheck = true;
  std::vector<Framebuffer*> changedFramebuffers;
  FramebufferOperations uploadedOperations;

  // The pair ranges the last full sync rendered to RAM one after another.
  std::vector<std::pair<uint32_t, uint32_t>> renderToRAMPairBatches;

  // Display-list bookkeeping.
  uint32_t displayListAddress = 0;
  uint64_t displayListCounter = 0;
  DisplayListStop stopReason = DisplayListStop::None;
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

  // Borrowed: the owning application, the interpreter, the microcode detected last, the workload being filled and
  // the configuration.
  Application* application = nullptr;
  DisplayListInterpreter* interpreter = nullptr;
  const GBI* gbi = nullptr;
  Workload* workload = nullptr;
  WorkloadQueue* workloadQueue = nullptr;
  uint64_t workloadCounter = 0;
  uint64_t presentCounter = 0;
  const UserConfiguration* userConfig;
  const EmulatorConfiguration* emulatorConfig;
  const EnhancementConfiguration* enhancementConfig;

  // Frame rendering objects lent by the application: the uploaders of a frame's draw data and of its transforms,
  // the "Framebuffer Graphics" worker that copies them to the GPU, the shader cache and the texture cache. Without
  // them the full sync only records.
  BufferUploader* drawDataUploader = nullptr;
  BufferUploader* transformUploader = nullptr;
  RenderWorker* framebufferWorker = nullptr;
  ShaderCache* shaderCache = nullptr;
  const ShaderLibrary* shaderLibrary = nullptr;
  TextureCache* textureCache = nullptr;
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

  // Screen updates: presents go to the queue's write slot. The last VI, the hash of the displayed bytes and the VI
  // ticks since the VI changed feed the history that gives the game's frame rate.
  PresentQueue* presentQueue = nullptr;
  // The inspector's editor: the ImGui mouse position of its previous frame (x, y used), the debugger state and a
  // user configuration change that waits until the queues took it up to be saved.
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
  void markChanged(uint32_t bit) { changeMask |= 1u << (bit % 32); }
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

  // The return-address stack is capped; a push on a full stack fails.
  bool pushReturnAddress(DisplayList* address);
  DisplayList* popReturnAddress();
  uint8_t* fromRDRAM(uint32_t address) const { return rdram + address; }
  // Whether bytes at a physical address lie inside RDRAM.
  bool holdsRDRAM(uint32_t address, uint32_t bytes) const { return uint64_t(address) + bytes <= rdramSize; }
  bool inRDRAM(const void* pointer, size_t bytes) const;

  // The handler contract for lists: jump, call and end. Targets are physical RDRAM addresses; a target
  // outside RDRAM or a call past the stack limit ends the list with a stop reason.
  void branchDisplayList(DisplayList** cursor, uint32_t address);
  void callDisplayList(DisplayList** cursor, uint32_t address);
  void endDisplayList(DisplayList** cursor);
  void stopDisplayList(DisplayList** cursor, DisplayListStop reason);

  void setRefreshRate(uint16_t rate) { refreshRate = rate; }
  void setRenderToRAM(int8_t value) { renderToRAM = value; }
  void setExtendedRDRAM(uint8_t flag) { extendedRDRAM = flag; }
  void setDitherNoiseStrength(float value) { ditherNoiseStrength = value; }
  void setTexcoordWrapPeriod(int16_t s, int16_t t);
  void setExtendedOpcode(uint8_t opcode);
  void disableExtendedGBI();

  // Draw-call recording.
  bool flushIfChanged();
  void flush();
  void updateDrawCallAttributes();
  void submitFramebufferPair(FlushReason kind);
  // At the start of a display list after the check was armed: framebuffers the CPU wrote are uploaded again.
  void updateFramebuffersFromRDRAM();
  void beginDrawCallGroup(const void* key);
  void endDrawCallGroup();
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
  // Once frames are read again: when the workload handed over last was passed over unrendered, it is rendered now,
  // under a new id that the next present waits for.
  void renderUnreadFrame();
  // The frame the editor shows: the workload the last full sync filled.
  Workload* editorWorkload();

private:
  // Has the workload thread render the last workload again under a new id; its slot was released the first time.
  void repeatLastWorkload();
  void analyseTiles();
  void findTileCopy(DrawCallTile& callTile, const LoadTile& tile, RDPTile& rdpTile);
  // The framebuffer records a finished pair drew: sizes, change flags and the overlapping framebuffers.
  void trackPairFramebuffers(FramebufferPair& pair, uint32_t index);
  void movePendingFramebufferWork(FramebufferPair& pair);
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

// Whether a tile sampling that many texels reads past the TMEM (or palette half) it may use.
bool tileSamplesBeyondTMEM(const LoadTile& tile, uint32_t tlut, uint32_t sampleWidth, uint32_t sampleHeight);
// The texture-coordinate scale of a tile's shift field.
float tileShiftScale(uint32_t shift);

// Whether the combiner samples texel 0 or 1 in the given other mode.
bool combinerUsesTexel(uint64_t combine, OtherMode otherMode, uint32_t texel, bool exactCycle);
} // namespace Kiln
