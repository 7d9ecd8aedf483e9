#pragma once

#include "kiln/frame/TextureUploadTracker.h"
#include "kiln/presets/Presets.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace Kiln
{
struct FrameServices;
struct FramebufferPair;
struct DrawCall;
struct DrawCallTile;
struct State;
struct Workload;

// Fills the workload queue's write slot and hands each frame over at the full sync: the frame's tiles, render
// parameters and materials, the upload of its draw data and textures, and the workload ids the queues wait on.
class FrameSubmitter
{
public:
  FrameSubmitter(State& state, const FrameServices& services);

  void reset();
  // Records into the workload (tests and tools without a queue).
  void setWorkload(Workload* target) { m_workload = target; }
  // Records into the write slot of the services' workload queue.
  void recordIntoQueue();
  Workload* workload() const { return m_workload; }
  // The id of the last submitted workload.
  uint64_t workloadCounter() const { return m_workloadCounter; }
  uint64_t frameCounter() const { return m_frameCounter; }
  // The frame the editor shows: the workload the last full sync filled.
  Workload* editorWorkload();
  // Bits 29-31 of every call's render flags: the targets' high-precision colour and the sample count's log2.
  void setTargetFormat(bool highPrecisionColor, uint32_t sampleCountLog2);

  // Steps of the full sync, in this order.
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
  // Every call's material (its depth mode's defaults, then the matching material presets) and the frame's lights.
  void applyPresets();
  // The frame is complete: the next one gets the next frame number.
  void finishFrame();
  void submitWorkload();
  // Has the workload thread render the last workload again under a new id with the debugger's settings; its slot
  // was released the first time. Needs the workload queue.
  void repeatLastWorkload();
  // Once frames are read again: when the workload handed over last was passed over unrendered, it is rendered now,
  // under a new id that the next present waits for.
  void renderUnreadFrame();

  // Loads the library files of the folder (PresetLibraryFiles) that exist; a damaged one is reported and skipped.
  void loadPresetLibraries(const std::filesystem::path& folder);

  // Texture dumps go to its dump folder while that is set (the inspector's Textures tab sets and clears it).
  TextureUploadTracker textureUploadTracker;
  // The preset libraries every frame applies (loaded at start, edited in the inspector).
  LightsPresetLibrary lightsLibrary;
  MaterialPresetLibrary materialLibrary;
  DrawCallPresetLibrary drawCallLibrary;
  ScenePresetLibrary sceneLibrary;

private:
  void reinterpretTileCopy(FramebufferPair& pair, const DrawCall& call, DrawCallTile& tile);
  // The debugger's view settings and free camera, as the workload thread renders them.
  void stampDebuggerSettings(Workload& target) const;

  State& m_state;
  const FrameServices& m_services;
  Workload* m_workload = nullptr;
  uint64_t m_workloadCounter = 0;
  uint64_t m_frameCounter = 0;
  // The workload-queue slot the last full sync filled.
  uint32_t m_lastWorkloadIndex = 0;
  bool m_highPrecisionColor = false;
  uint32_t m_sampleCountLog2 = 0;
  // The hashes the last eviction released; kept for their storage.
  std::vector<uint64_t> m_evictedHashes;
};
} // namespace Kiln
