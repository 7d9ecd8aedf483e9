/*
 * Uploads a workload's draw arrays and transforms to the GPU and sizes the buffers its vertex pass
 * writes into. Each upload builds one BufferUploadRequest per array, bounded by the workload's
 * draw range for that array and carrying an element stride, buffer flags and view formats. The
 * whole list goes to the uploader in one submit. Output buffers only grow: ensureOutput makes a
 * larger one, with headroom, when a workload needs more than the current capacity.
 */
#include "kiln/render/frame/WorkloadBuffers.h"

#include <vector>

namespace Kiln
{
namespace
{
using Format = easel::RenderFormat;

// The strides in the upload requests are written as literals. These asserts tie them to the struct
// sizes, so a changed layout fails to compile instead of uploading misaligned elements.
static_assert(sizeof(Kiln::RDPParams) == 128);
static_assert(sizeof(Kiln::RenderParams) == 20);
static_assert(sizeof(RDPTile) == 64);
static_assert(sizeof(RSPViewport) == 24);
static_assert(sizeof(RSPFog) == 8);
static_assert(sizeof(RSPLight) == 48);
static_assert(sizeof(RSPLookAt) == 24);

// The request keeps a pointer into data and into target rather than copies. It bounds the upload
// by the workload's range for this array, not by the vector's size.
template <typename T>
BufferUploadRequest request(const Workload& workload, DrawArray array, const std::vector<T>& data, uint64_t stride,
                            uint32_t flags, std::vector<Format> formats, UploadBufferPair& target)
{
  const DrawRange& range = workload.range(array);
  BufferUploadRequest result;
  result.data = data.data();
  result.first = range.start;
  result.end = range.end;
  result.stride = stride;
  result.gpuBufferFlags = flags;
  result.viewFormats = std::move(formats);
  result.target = &target;
  return result;
}
} // namespace

void WorkloadBuffers::uploadDrawData(const Workload& workload, RenderWorker* worker, BufferUploader* uploader)
{
  const bool rt = worker->device->getCapabilities().raytracing;
  const DrawData& d = workload.drawData;
  std::array<UploadBufferPair, DrawBufferCount>& b = drawBuffers;
  constexpr uint32_t Formatted = easel::RenderBufferFlag::FORMATTED;
  constexpr uint32_t FormattedStorage = easel::RenderBufferFlag::FORMATTED | easel::RenderBufferFlag::STORAGE;
  constexpr uint32_t Storage = easel::RenderBufferFlag::STORAGE;
  constexpr uint32_t Vertex = easel::RenderBufferFlag::VERTEX;
  // Under ray tracing the face indices also become acceleration-structure input, as the world
  // positions do in reserveVertexBuffers.
  const uint32_t faceFlags = easel::RenderBufferFlag::INDEX | easel::RenderBufferFlag::STORAGE |
                             (rt ? uint32_t(easel::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) : 0u);
  // Strides follow each element's size: 4 for the float and 4-byte arrays, 2 for the 16-bit index
  // arrays and 1 for the byte arrays. SrcColNorm gets two views over the same bytes, one unsigned
  // and one signed.
  const std::vector<BufferUploadRequest> requests = {
      request(workload, DrawArray::SrcPos, d.srcPos, 4, Formatted, {Format::R32_FLOAT}, b[SrcPos]),
      request(workload, DrawArray::SrcVel, d.srcVel, 4, Formatted, {Format::R32_FLOAT}, b[SrcVel]),
      request(workload, DrawArray::SrcTc, d.srcTc, 4, Formatted, {Format::R32_FLOAT}, b[SrcTc]),
      request(workload, DrawArray::SrcTcVel, d.srcTcVel, 4, Formatted, {Format::R32_FLOAT}, b[SrcTcVel]),
      request(workload, DrawArray::SrcColNorm, d.srcColNorm, 1, FormattedStorage, {Format::R8_UINT, Format::R8_SINT},
              b[SrcColNorm]),
      request(workload, DrawArray::SrcViewProjIndices, d.srcViewProjIndices, 2, FormattedStorage, {Format::R16_UINT},
              b[SrcViewProjIndices]),
      request(workload, DrawArray::SrcWorldIndices, d.srcWorldIndices, 2, FormattedStorage, {Format::R16_UINT},
              b[SrcWorldIndices]),
      request(workload, DrawArray::SrcFogIndices, d.srcFogIndices, 2, FormattedStorage, {Format::R16_UINT},
              b[SrcFogIndices]),
      request(workload, DrawArray::SrcLightIndices, d.srcLightIndices, 2, FormattedStorage, {Format::R16_UINT},
              b[SrcLightIndices]),
      request(workload, DrawArray::SrcLightCounts, d.srcLightCounts, 1, FormattedStorage, {Format::R8_UINT},
              b[SrcLightCounts]),
      request(workload, DrawArray::SrcLookAtIndices, d.srcLookAtIndices, 2, FormattedStorage, {Format::R16_UINT},
              b[SrcLookAtIndices]),
      request(workload, DrawArray::FaceIndices, d.faceIndices, 4, faceFlags, {}, b[FaceIndices]),
      request(workload, DrawArray::ModifyPos, d.modifyPos, 4, Formatted, {Format::R32_UINT}, b[ModifyPos]),
      request(workload, DrawArray::RDPParams, d.rdpParams, 128, Storage, {}, b[RDPParams]),
      request(workload, DrawArray::RenderParams, d.renderParams, 20, Storage, {}, b[RenderParams]),
      request(workload, DrawArray::RDPTiles, d.rdpTiles, 64, Storage, {}, b[RDPTiles]),
      request(workload, DrawArray::RSPViewports, d.rspViewports, 24, Storage, {}, b[RSPViewports]),
      request(workload, DrawArray::RSPFogs, d.rspFogs, 8, Storage, {}, b[RSPFogs]),
      request(workload, DrawArray::RSPLights, d.rspLights, 48, Storage, {}, b[RSPLights]),
      request(workload, DrawArray::RSPLookAts, d.rspLookAts, 24, Storage, {}, b[RSPLookAts]),
      request(workload, DrawArray::RawPos, d.rawPos, 4, Vertex, {}, b[RawPos]),
      request(workload, DrawArray::RawTc, d.rawTc, 4, Vertex, {}, b[RawTc]),
      request(workload, DrawArray::RawCol, d.rawCol, 4, Vertex, {}, b[RawCol]),
  };
  uploader->submit(worker, requests);
}

void WorkloadBuffers::uploadTransforms(const Workload& workload, RenderWorker* worker, BufferUploader* uploader)
{
  constexpr uint32_t Storage = easel::RenderBufferFlag::STORAGE;
  const DrawData& d = workload.drawData;
  // Transforms are uploaded in a submit of their own, at 64 bytes per element, the size of a 4x4
  // float matrix.
  const std::vector<BufferUploadRequest> requests = {
      request(workload, DrawArray::WorldTransforms, d.worldTransforms, 64, Storage, {}, drawBuffers[WorldTransforms]),
      request(workload, DrawArray::ViewProjTransforms, d.viewProjTransforms, 64, Storage, {},
              drawBuffers[ViewProjTransforms]),
  };
  uploader->submit(worker, requests);
}

// Returns true only when it made a new buffer. That buffer's offset restarts at 0, and nothing of
// the old buffer's contents is carried over.
bool WorkloadBuffers::ensureOutput(OutputBuffer& output, RenderWorker* worker, uint64_t need, uint32_t flags)
{
  if (output.capacity >= need)
  {
    return false;
  }
  // Grows to 1.5 times the need, rounded up to a multiple of 256 bytes: a need of 1000 gives 1500,
  // which rounds to 1536.
  output.capacity = (need * 3 / 2 + 255) / 256 * 256;
  easel::RenderBufferDesc desc;
  desc.size = output.capacity;
  desc.heapType = easel::RenderHeapType::DEFAULT;
  // STORAGE and UNORDERED_ACCESS are always added to the caller's flags, so shaders can write the
  // buffer.
  desc.flags = flags | easel::RenderBufferFlag::STORAGE | easel::RenderBufferFlag::UNORDERED_ACCESS;
  std::unique_ptr<easel::RenderBuffer> created = worker->device->createBuffer(desc);
  output.buffer = std::move(created);
  output.offset = 0;
  return true;
}

void WorkloadBuffers::reserveVertexBuffers(const Workload& workload, RenderWorker* worker)
{
  // Every output except the last is sized by n, the count of source world indices. With n = 1000,
  // screen positions need 16000 bytes and get 24064.
  const uint64_t n = workload.drawData.srcWorldIndices.size();
  const bool rt = worker->device->getCapabilities().raytracing;
  constexpr uint32_t Vertex = easel::RenderBufferFlag::VERTEX;
  const uint32_t worldFlags = rt ? uint32_t(easel::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) : 0u;
  ensureOutput(vertexOutputs[ScreenPositions], worker, 16 * n, Vertex);
  ensureOutput(vertexOutputs[TextureCoordinates], worker, 8 * n, Vertex);
  ensureOutput(vertexOutputs[Colors], worker, 16 * n, Vertex);
  // World positions, normals and motion vectors get no VERTEX flag. Only world positions take
  // acceleration-structure input, and only under ray tracing.
  ensureOutput(vertexOutputs[WorldPositions], worker, 16 * n, worldFlags);
  ensureOutput(vertexOutputs[WorldNormals], worker, 16 * n, 0);
  ensureOutput(vertexOutputs[MotionVectors], worker, 16 * n, 0);
  // Test-Z face indices take 4 bytes each and are sized by the workload's own index count, not by
  // n.
  ensureOutput(vertexOutputs[TestZFaceIndices], worker, 4 * uint64_t(workload.testZIndexCount),
               easel::RenderBufferFlag::INDEX | easel::RenderBufferFlag::STORAGE);
}
} // namespace Kiln
