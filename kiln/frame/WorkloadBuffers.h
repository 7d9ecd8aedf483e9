#pragma once

#include "kiln/base/BufferUploader.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/records/Workload.h"
#include "kiln/frame/ScratchTexturePool.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Kiln
{
// A buffer the GPU writes per vertex, grown by 1.5 x the need.
struct OutputBuffer
{
  std::unique_ptr<easel::RenderBuffer> buffer;
  uint64_t capacity = 0;
  // The running write position of the current display frame.
  uint64_t offset = 0;
};

// The GPU side of one workload slot: its draw-data arrays' buffers and its vertex outputs.
struct WorkloadBuffers
{
  enum DrawBuffer : uint32_t
  {
    SrcPos,
    SrcVel,
    SrcTc,
    SrcTcVel,
    SrcColNorm,
    SrcViewProjIndices,
    SrcWorldIndices,
    SrcFogIndices,
    SrcLightIndices,
    SrcLightCounts,
    SrcLookAtIndices,
    FaceIndices,
    ModifyPos,
    RDPParams,
    Unused,
    ExtraParams,
    RenderParams,
    RDPTiles,
    GPUTiles,
    RSPViewports,
    RSPFogs,
    RSPLights,
    RSPLookAts,
    WorldTransforms,
    ViewProjTransforms,
    PrevWorldTransforms,
    InvTWorldTransforms,
    RawPos,
    RawTc,
    RawCol,
    DrawBufferCount
  };

  enum VertexOutput : uint32_t
  {
    ScreenPositions,
    TextureCoordinates,
    Colors,
    WorldPositions,
    WorldNormals,
    MotionVectors,
    TestZFaceIndices,
    VertexOutputCount
  };

  std::array<UploadBufferPair, DrawBufferCount> drawBuffers;
  std::array<OutputBuffer, VertexOutputCount> vertexOutputs;
  // The decoded RAM uploads that the workload's copy-from-RAM operations name by id.
  ScratchTexturePool scratchTexturePool;
  // The upload requests of the last frame, kept for their storage.
  std::vector<BufferUploadRequest> drawDataRequests;
  std::vector<BufferUploadRequest> transformRequests;

  // Submits the dirty ranges of the 23 arrays the workload's own writers do not upload.
  void uploadDrawData(const Workload& workload, RenderWorker* worker, BufferUploader* uploader);
  // Submits the dirty ranges of the world and view-projection transforms.
  void uploadTransforms(const Workload& workload, RenderWorker* worker, BufferUploader* uploader);
  // Sizes the seven vertex outputs for the workload's vertices; they never shrink.
  void reserveVertexBuffers(const Workload& workload, RenderWorker* worker);
  // Makes room for need bytes; true when a new buffer was made.
  static bool ensureOutput(OutputBuffer& output, RenderWorker* worker, uint64_t need, uint32_t flags);
};
} // namespace Kiln
