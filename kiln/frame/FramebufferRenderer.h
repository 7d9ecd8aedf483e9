#pragma once

#include "easel/RenderDevice.h"
#include "kiln/base/BufferUploader.h"
#include "kiln/base/RendererDescriptorSets.h"
#include "kiln/base/WideScreen.h"
#include "kiln/frame/FramebufferPairRenderer.h"
#include "kiln/frame/WorkloadBuffers.h"
#include "kiln/shaders/ShaderDescription.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Kiln
{
class ShaderLibrary;
struct Texture;

// Per-call record of the raster shaders' instanceRenderIndices.
struct RenderIndices
{
  uint32_t instanceIndex = 0;
  uint32_t faceIndicesStart = 0;
  uint32_t rdpTileIndex = 0;
  uint32_t rdpTileCount = 0;
  uint32_t highlightColor = 0;
};
static_assert(sizeof(RenderIndices) == 20);

// Constant buffer FrParams.
struct FrameParams
{
  uint32_t frameCount = 0;
  uint32_t viewUbershaders = 0;
  float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

// Push constants of every raster draw.
struct RasterParams
{
  uint32_t renderIndex = 0;
  uint32_t padding[3] = {};
  float screenScale[2] = {1.0f, 1.0f};
  float screenOffset[2] = {0.0f, 0.0f};
};
static_assert(sizeof(RasterParams) == 32);

// Push constants of the vertex Z test.
struct RSPVertexTestZCB
{
  float resolutionScale[2] = {1.0f, 1.0f};
  uint32_t vertexIndex = 0;
  uint32_t srcIndexStart = 0;
  uint32_t dstIndexStart = 0;
  uint32_t indexCount = 0;
};

// Turns the framebuffer pairs of a display frame into GPU work: one RenderIndices and one draw record per game
// call, a bindless texture array kept in step with the texture cache, and the recorded draw lists.
class FramebufferRenderer final : public FramebufferPairRenderer
{
public:
  enum class DrawKind : uint32_t
  {
    TestZEnd = 0,
    IndexedTriangles = 2,
    RawTriangles = 3,
    Rectangles = 4,
    Fill = 5,
    TestZBegin = 6,
  };

  enum DrawFlags : uint8_t
  {
    InsideTestZ = 1 << 0,
    PostBlendNoise = 1 << 1,
    NegativeNoise = 1 << 2,
  };

  struct DrawRecord
  {
    DrawKind kind = DrawKind::TestZEnd;
    // Draws.
    ShaderDescription description;
    const easel::RenderPipeline* pipeline = nullptr;
    float screenScale[2] = {1.0f, 1.0f};
    float screenOffset[2] = {0.0f, 0.0f};
    easel::RenderRect scissor = {0, 0, 0, 0};
    uint32_t start = 0;
    uint32_t triangleCount = 0;
    uint8_t flags = 0;
    // Fills; without a colour target fillColor[0] is the depth.
    easel::RenderRect clearRect = {0, 0, 0, 0};
    float fillColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    easel::RenderRect bandRect = {0, 0, 0, 0};
    bool bandFill = false;
    // A 16-bit fill word of two different halves: the high half fills, the low half then goes to the odd columns
    // fillColumns[firstColumn, firstColumn + columnCount).
    float oddFillColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t firstColumn = 0;
    uint32_t columnCount = 0;
    // Vertex Z test groups.
    RSPVertexTestZCB testZ;
  };

  struct PairResources
  {
    std::unique_ptr<easel::RenderBuffer> paramsBuffer;
    std::unique_ptr<FramebufferPairDescriptorSet> depthReadSet;
    std::unique_ptr<FramebufferPairDescriptorSet> depthWriteSet;
    // The colour target as input attachment, written each frame its pair's target reads its colour.
    std::unique_ptr<TargetColorDescriptorSet> targetColorSet;
    bool readsTarget = false;
    const RenderFramebufferCache::Entry* framebufferEntry = nullptr;
    std::vector<std::vector<uint32_t>> drawLists;
    std::vector<uint32_t> passes;
    easel::RenderViewport viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  };

  struct ExtraTextureBinding
  {
    easel::RenderTexture* texture = nullptr;
    uint32_t slot = 0;
    easel::RenderTextureView* view = nullptr;
  };

  // Capacity of a new texture array for textureCount slots in use: 1.5 x (n + 1), never past limit.
  static uint32_t textureArrayCapacity(uint32_t textureCount, uint32_t limit);

  FramebufferRenderer(RenderWorker* worker, const ShaderLibrary* shaderLibrary);
  ~FramebufferRenderer() override;
  FramebufferRenderer(const FramebufferRenderer&) = delete;
  FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

  void resetFramebuffers(RenderWorker* worker, bool viewUbershaders, float ditherNoiseStrength,
                         const easel::RenderMultisampling& multisampling) override;
  void releaseDummyTargets();
  void updateTextureCache(TextureCache* textureCache) override;
  void addFramebufferPair(const FramebufferPairDraw& draw) override;
  void updateTextureScales(Workload& workload, TextureCache* textureCache, const FramebufferManager* framebufferManager,
                           size_t firstTile, size_t endTile) override;
  void uploadDrawData(RenderWorker* worker, WorkloadBuffers& buffers) override;
  void recordUploadCommands(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                            VertexProcessingPass* vertexPass, const RSPWorldPass* worldPass,
                            WorkloadBuffers& buffers) override;
  void recordFramebufferPair(RenderWorker* worker, uint32_t index) override;
  bool startsWithFillOver(uint32_t index, const easel::RenderRect& rect) const override;
  void waitForUploaders() override;
  void advanceFrameCount() override { frameParams.frameCount++; }

  std::vector<uint32_t> slotVersions;
  std::vector<Texture*> slotTextures;
  std::vector<Texture*> slotReplacements;
  std::vector<uint32_t> freeSlots;
  uint32_t textureCount = 0;
  uint32_t textureListVersion = 0;
  bool replacementsEnabled = false;
  std::vector<DrawRecord> drawRecords;
  std::vector<easel::RenderRect> fillColumns;
  // Scratch of the recording: the fill columns of one record clipped to the render area.
  std::vector<easel::RenderRect> columnRects;
  std::vector<RenderIndices> renderIndices;
  uint32_t nextTextureSlot();

  std::vector<ExtraTextureBinding> extraTextureBindings;
  std::vector<easel::RenderTextureBarrier> extraTextureBarriers;
  BufferUploader uploader;
  std::array<easel::RenderVertexBufferView, 3> processedVertexViews = {};
  std::array<easel::RenderVertexBufferView, 3> rawVertexViews = {};
  easel::RenderIndexBufferView faceIndexView;
  easel::RenderBuffer* testZOutputBuffer = nullptr;
  easel::RenderIndexBufferView testZIndexView;
  UploadBufferPair renderIndicesBuffer;
  UploadBufferPair frameParamsBuffer;
  const easel::RenderPipelineLayout* rasterPipelineLayout = nullptr;
  const easel::RenderPipeline* postBlendNoiseAddPipeline = nullptr;
  const easel::RenderPipeline* postBlendNoiseSubtractPipeline = nullptr;
  const easel::RenderPipeline* postBlendNoiseSubtractNegativePipeline = nullptr;
  std::unique_ptr<CommonDescriptorSet> commonSet;
  std::unique_ptr<TextureArrayDescriptorSet> textureArraySet;
  std::unique_ptr<easel::RenderBuffer> emptyStorageBuffer;
  std::unique_ptr<easel::RenderTexture> colorDummy;
  std::unique_ptr<easel::RenderTexture> depthDummy;
  std::unique_ptr<easel::RenderTextureView> colorDummyView;
  std::unique_ptr<easel::RenderTextureView> depthDummyView;
  bool colorDummyReady = false;
  bool depthDummyReady = false;
  uint32_t dummySampleCount = 1;
  std::vector<uint32_t> boundSlotVersions;
  uint32_t boundTextureListVersion = 0;
  bool boundReplacementsEnabled = false;
  std::unique_ptr<VertexTestZDescriptorSet> vertexTestZSet;
  FrameParams frameParams;
  const ShaderLibrary* shaderLibrary = nullptr;
  std::vector<PairResources> pairs;
  std::vector<BufferUploader*> waitUploaders;
  uint32_t pairCount = 0;
  // The most slots the texture array may hold: its declared range. Slots past it are never bound, and tiles
  // that would sample them sample slot 0.
  uint32_t maxTextureSlots = TextureArrayDescriptorSet::MaxTextures;

private:
  struct PairWalk;

  // The two requests of uploadDrawData, kept for their storage.
  std::vector<BufferUploadRequest> m_uploadRequests;

  void updateTextureDescriptors(RenderWorker* worker, WorkloadBuffers& buffers);
  void updateVertexTestZDescriptors(RenderWorker* worker, WorkloadBuffers& buffers);
  void addDrawCall(PairWalk& walk, const Projection& projection, const GameCall& call);
  // Whether the draw's vertices or indices lie inside the bound buffers.
  bool inBounds(const DrawRecord& record) const;
  bool setDepthReadOnly(RenderWorker* worker, const RenderFramebufferCache::Entry& entry, bool readOnly, bool& state);
  void bindGraphicsState(easel::RenderCommandList* list, PairResources& pair, bool readOnly);
  void recordDrawList(RenderWorker* worker, PairResources& pair, const std::vector<uint32_t>& list, bool& state);
  void makeDummy(RenderWorker* worker, const easel::RenderMultisampling& multisampling, bool depth);
};

easel::RenderRect clipScissorToViewport(const easel::RenderViewport& viewport, const easel::RenderRect& rect);
} // namespace Kiln
