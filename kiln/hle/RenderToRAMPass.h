#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace easel
{
struct RenderMultisampling;
}

namespace Kiln
{
struct FrameServices;
struct RenderToRAMResources;
struct State;

// Renders a frame on the display-list thread and writes the pixels back into RDRAM, batch by batch: a pair that
// samples an earlier pair's output starts a new batch, so that what came before is in RDRAM when its loads replay.
class RenderToRAMPass
{
public:
  RenderToRAMPass(State& state, const FrameServices& services);
  ~RenderToRAMPass();

  // Null: frames are never rendered to RAM.
  void setResources(std::unique_ptr<RenderToRAMResources> resources);
  RenderToRAMResources* resources() const { return m_resources.get(); }
  // After an antialiasing change.
  void setMultisampling(const easel::RenderMultisampling& multisampling);

  // The batches of the workload's pairs when the frame renders to RAM, none otherwise.
  void planBatches(bool toRAM);
  // The pair ranges the last full sync rendered to RAM one after another.
  const std::vector<std::pair<uint32_t, uint32_t>>& pairBatches() const { return m_pairBatches; }
  bool rendersFrame() const { return m_resources != nullptr && !m_pairBatches.empty(); }
  // Draws the frame's pairs batch by batch, replaying their textures, and writes the pixels back into RDRAM.
  void renderFrameToRAM();

private:
  void prepareRenderToRAMPair(uint32_t index);
  // Tiles before tileEnd belong to the pairs whose textures have been replayed.
  void renderPairsToRAM(uint32_t first, uint32_t last, size_t tileEnd);
  void resetRenderToRAMBatch();
  void trimReadbacks(uint32_t first, uint32_t last);

  State& m_state;
  const FrameServices& m_services;
  std::unique_ptr<RenderToRAMResources> m_resources;
  std::vector<std::pair<uint32_t, uint32_t>> m_pairBatches;
};
} // namespace Kiln
