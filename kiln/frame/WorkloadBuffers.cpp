/*
 * Uploads a workload's draw data and transforms through BufferUploader and keeps the GPU output
 * buffers that vertex processing writes. RequestWriter fills reused request lists, one entry per
 * array with its range, stride, buffer flags and view formats, and each upload method submits its
 * list at once. ensureOutput grows output buffers geometrically, and reserveVertexBuffers sizes
 * every output for the workload's full vertex count.
 */
#include "kiln/frame/WorkloadBuffers.h"

#include <initializer_list>
#include <vector>

namespace Kiln
{
namespace
{
using Format = easel::RenderFormat;

// These sizes are the strides that uploadDrawData passes and VertexProcessingPass binds for the
// same arrays.
static_assert(sizeof(Kiln::RDPParams) == 128);
static_assert(sizeof(Kiln::RenderParams) == 20);
static_assert(sizeof(RDPTile) == 64);
static_assert(sizeof(RSPViewport) == 24);
static_assert(sizeof(RSPFog) == 8);
static_assert(sizeof(RSPLight) == 48);
static_assert(sizeof(RSPLookAt) == 24);

// Fills a request list in order, the same entries every frame; each keeps its view-format storage, so steady
// frames allocate nothing.
class RequestWriter
{
public:
  RequestWriter(const Workload& workload, std::vector<BufferUploadRequest>& list) : m_workload(workload), m_list(list)
  {
  }

  template <typename T>
  void add(DrawArray array, const std::vector<T>& data, uint64_t stride, uint32_t flags,
           std::initializer_list<Format> formats, UploadBufferPair& target)
  {
    // The list only grows; entries beyond those written this time keep their old contents.
    if (m_count == m_list.size())
    {
      m_list.emplace_back();
    }
    const DrawRange& range = m_workload.range(array);
    BufferUploadRequest& result = m_list[m_count++];
    // The request keeps a pointer into data, so the vector must stay unchanged until the uploader
    // has consumed it.
    result.data = data.data();
    result.first = range.start;
    result.end = range.end;
    result.stride = stride;
    result.gpuBufferFlags = flags;
    result.viewFormats.assign(formats);
    result.target = &target;
  }

private:
  const Workload& m_workload;
  std::vector<BufferUploadRequest>& m_list;
  size_t m_count = 0;
};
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
  // Face indices also feed acceleration structures when the device supports raytracing.
  const uint32_t faceFlags = easel::RenderBufferFlag::INDEX | easel::RenderBufferFlag::STORAGE |
                             (rt ? uint32_t(easel::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) : 0u);
  RequestWriter w(workload, drawDataRequests);
  // Stride is the element size in bytes; formatted arrays get typed views in the listed formats,
  // while storage and vertex arrays get none.
  w.add(DrawArray::SrcPos, d.srcPos, 4, Formatted, {Format::R32_FLOAT}, b[SrcPos]);
  w.add(DrawArray::SrcVel, d.srcVel, 4, Formatted, {Format::R32_FLOAT}, b[SrcVel]);
  w.add(DrawArray::SrcTc, d.srcTc, 4, Formatted, {Format::R32_FLOAT}, b[SrcTc]);
  w.add(DrawArray::SrcTcVel, d.srcTcVel, 4, Formatted, {Format::R32_FLOAT}, b[SrcTcVel]);
  // SrcColNorm holds bytes with two views, unsigned and signed, which VertexProcessingPass binds
  // as colours and normals.
  w.add(DrawArray::SrcColNorm, d.srcColNorm, 1, FormattedStorage, {Format::R8_UINT, Format::R8_SINT}, b[SrcColNorm]);
  w.add(DrawArray::SrcViewProjIndices, d.srcViewProjIndices, 2, FormattedStorage, {Format::R16_UINT},
        b[SrcViewProjIndices]);
  w.add(DrawArray::SrcWorldIndices, d.srcWorldIndices, 2, FormattedStorage, {Format::R16_UINT}, b[SrcWorldIndices]);
  w.add(DrawArray::SrcFogIndices, d.srcFogIndices, 2, FormattedStorage, {Format::R16_UINT}, b[SrcFogIndices]);
  w.add(DrawArray::SrcLightIndices, d.srcLightIndices, 2, FormattedStorage, {Format::R16_UINT}, b[SrcLightIndices]);
  w.add(DrawArray::SrcLightCounts, d.srcLightCounts, 1, FormattedStorage, {Format::R8_UINT}, b[SrcLightCounts]);
  w.add(DrawArray::SrcLookAtIndices, d.srcLookAtIndices, 2, FormattedStorage, {Format::R16_UINT}, b[SrcLookAtIndices]);
  w.add(DrawArray::FaceIndices, d.faceIndices, 4, faceFlags, {}, b[FaceIndices]);
  w.add(DrawArray::ModifyPos, d.modifyPos, 4, Formatted, {Format::R32_UINT}, b[ModifyPos]);
  w.add(DrawArray::RDPParams, d.rdpParams, 128, Storage, {}, b[RDPParams]);
  w.add(DrawArray::RenderParams, d.renderParams, 20, Storage, {}, b[RenderParams]);
  w.add(DrawArray::RDPTiles, d.rdpTiles, 64, Storage, {}, b[RDPTiles]);
  w.add(DrawArray::RSPViewports, d.rspViewports, 24, Storage, {}, b[RSPViewports]);
  w.add(DrawArray::RSPFogs, d.rspFogs, 8, Storage, {}, b[RSPFogs]);
  w.add(DrawArray::RSPLights, d.rspLights, 48, Storage, {}, b[RSPLights]);
  w.add(DrawArray::RSPLookAts, d.rspLookAts, 24, Storage, {}, b[RSPLookAts]);
  w.add(DrawArray::RawPos, d.rawPos, 4, Vertex, {}, b[RawPos]);
  w.add(DrawArray::RawTc, d.rawTc, 4, Vertex, {}, b[RawTc]);
  w.add(DrawArray::RawCol, d.rawCol, 4, Vertex, {}, b[RawCol]);
  uploader->submit(worker, drawDataRequests);
}

void WorkloadBuffers::uploadTransforms(const Workload& workload, RenderWorker* worker, BufferUploader* uploader)
{
  constexpr uint32_t Storage = easel::RenderBufferFlag::STORAGE;
  const DrawData& d = workload.drawData;
  // Transforms use their own request list, so its two entries never shift the draw-data slots.
  RequestWriter w(workload, transformRequests);
  w.add(DrawArray::WorldTransforms, d.worldTransforms, 64, Storage, {}, drawBuffers[WorldTransforms]);
  w.add(DrawArray::ViewProjTransforms, d.viewProjTransforms, 64, Storage, {}, drawBuffers[ViewProjTransforms]);
  uploader->submit(worker, transformRequests);
}

bool WorkloadBuffers::ensureOutput(OutputBuffer& output, RenderWorker* worker, uint64_t need, uint32_t flags)
{
  // A buffer that is already large enough is kept along with its offset; the return value tells
  // whether the buffer was replaced.
  if (output.capacity >= need)
  {
    return false;
  }
  // Growth adds 50% headroom and rounds up to 256 bytes, so a need of 1000 gives 1536. The new
  // buffer starts empty at offset 0, and capacity never shrinks.
  output.capacity = (need * 3 / 2 + 255) / 256 * 256;
  easel::RenderBufferDesc desc;
  desc.size = output.capacity;
  desc.heapType = easel::RenderHeapType::DEFAULT;
  desc.flags = flags | easel::RenderBufferFlag::STORAGE | easel::RenderBufferFlag::UNORDERED_ACCESS;
  std::unique_ptr<easel::RenderBuffer> created = worker->device->createBuffer(desc);
  output.buffer = std::move(created);
  output.offset = 0;
  return true;
}

void WorkloadBuffers::reserveVertexBuffers(const Workload& workload, RenderWorker* worker)
{
  // Sized for every vertex of the workload at 16, 8 and 16 bytes for position, texture coordinate
  // and colour, the same strides that prepare advances by.
  const uint64_t n = workload.drawData.srcWorldIndices.size();
  const bool rt = worker->device->getCapabilities().raytracing;
  constexpr uint32_t Vertex = easel::RenderBufferFlag::VERTEX;
  const uint32_t worldFlags = rt ? uint32_t(easel::RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) : 0u;
  ensureOutput(vertexOutputs[ScreenPositions], worker, 16 * n, Vertex);
  ensureOutput(vertexOutputs[TextureCoordinates], worker, 8 * n, Vertex);
  ensureOutput(vertexOutputs[Colors], worker, 16 * n, Vertex);
  // World positions also feed acceleration structures when raytracing is available.
  ensureOutput(vertexOutputs[WorldPositions], worker, 16 * n, worldFlags);
  ensureOutput(vertexOutputs[WorldNormals], worker, 16 * n, 0);
  ensureOutput(vertexOutputs[MotionVectors], worker, 16 * n, 0);
  // TestZFaceIndices takes 4 bytes per index and serves as an index buffer.
  ensureOutput(vertexOutputs[TestZFaceIndices], worker, 4 * uint64_t(workload.testZIndexCount),
               easel::RenderBufferFlag::INDEX | easel::RenderBufferFlag::STORAGE);
}
} // namespace Kiln
