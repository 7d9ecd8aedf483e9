#pragma once

#include "kiln/base/BufferUploader.h"
#include "kiln/frame/FramebufferManager.h"
#include "kiln/frame/RenderTargetManager.h"
#include "kiln/frame/ScratchTexturePool.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Kiln
{
class BufferUploader;
class FramebufferPairRenderer;
class RenderWorker;
class ShaderLibrary;
class VertexProcessingPass;

// The render objects of the display-list thread that draw a frame's pairs itself and write the pixels back into
// RDRAM, lent by the application; the state's own framebuffer manager holds the framebuffer records.
struct RenderToRAMResources
{
  RenderToRAMResources();
  ~RenderToRAMResources();

  std::unique_ptr<FramebufferPairRenderer> renderer;
  std::unique_ptr<VertexProcessingPass> vertexPass;
  const ShaderLibrary* shaderLibrary = nullptr;
  BufferUploader* tileUploader = nullptr;
  std::unique_ptr<RenderFramebufferCache> framebufferCache;
  RenderTargetManager targetManager;
  ScratchTexturePool scratchTexturePool;
  std::unique_ptr<RenderTarget> depthDummy;
  uint32_t readbackCounter = 0;

  // After an antialiasing change: every target goes and is made again with the new sample count.
  void setMultisampling(const easel::RenderMultisampling& multisampling, FramebufferManager& framebufferManager);

  // Per full sync.
  struct Prepared
  {
    bool drawn = false;
    uint32_t height = 0;
    uint32_t colorWidth = 0;
    uint32_t depthWidth = 0;
    Framebuffer* color = nullptr;
    Framebuffer* depth = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    uint32_t colorRows[2] = {0, 0};
    uint32_t depthRows[2] = {0, 0};
    // The rows the colour (0) and depth (1) read-backs take: a later read-back of the batch that writes rows of
    // the same framebuffer again takes them instead, and one left with none is left out.
    uint32_t readRows[2][2] = {{0, 0}, {0, 0}};
    bool readLeftOut[2] = {false, false};
  };
  std::vector<Prepared> prepared;
  std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
  std::unordered_set<RenderTarget*> resizedTargets;
  std::vector<BufferUploader*> uploaders;
  // The batch's tile upload request, kept for its storage.
  std::vector<BufferUploadRequest> tileRequests;
  size_t tilesDone = 0;
  bool firstRecording = true;
};
} // namespace Kiln
