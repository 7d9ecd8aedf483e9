/*
 * Draws Dear ImGui geometry through the renderer-neutral Render* interface. ImGuiDrawCopy
 * snapshots ImGui's draw data so it can be drawn after ImGui's frame. Between start and end, draw
 * and drawGeometry append vertices and indices to two mapped, growing upload buffers and record
 * scissored indexed draws; start binds the pipeline and builds the projection. With multisampling,
 * end resolves the frame's target and composites it onto the caller's framebuffer. Textures live
 * in a map from 64-bit handles to a texture and its descriptor set, are uploaded through a
 * separate copy queue that is waited on at once, and queued images become textures only when
 * loadTexture asks for them by name.
 */
#include "easel/imgui/ImGuiRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <imgui.h>
#include <limits>

namespace easel
{
namespace
{
#include "shaders/ImGuiPS.inc"
#include "shaders/ImGuiVS.inc"

// ImGui's vertices are copied byte for byte, so their size must equal the stride the input slot
// declares. Indices are drawn as R16_UINT, so ImDrawIdx must stay 16-bit.
static_assert(sizeof(ImDrawVert) == ImGuiRenderer::VertexStride);
static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t));

constexpr RenderFormat s_targetFormat = RenderFormat::B8G8R8A8_UNORM;
constexpr uint32_t s_samplerBinding = 1;
constexpr uint32_t s_textureBinding = 2;
// 72 bytes: a 4x4 float matrix (64) plus a two-float translation (8), matching PushConstants
// below.
constexpr uint32_t s_pushConstantSize = 72;

struct PushConstants
{
  float transform[16];
  float translation[2];
};
static_assert(sizeof(PushConstants) == s_pushConstantSize);

// Slot 0 advances one ImDrawVert per vertex.
const RenderInputSlot s_inputSlot = {0, ImGuiRenderer::VertexStride, RenderInputSlotClassification::PER_VERTEX_DATA};

// Offsets come from ImDrawVert itself, so the attributes follow ImGui's struct: position, packed
// colour, texture coordinate.
const RenderInputElement s_inputElements[] = {
    {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, offsetof(ImDrawVert, pos)},
    {"COLOR", 0, 1, RenderFormat::R8G8B8A8_UNORM, 0, offsetof(ImDrawVert, col)},
    {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 0, offsetof(ImDrawVert, uv)},
};

void identity(float* m)
{
  std::fill(m, m + 16, 0.0f);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// out = a x b, column-major.
void multiply(float* out, const float* a, const float* b)
{
  // Results go to a temporary first, so out may be the same array as a or b.
  float r[16];
  for (int column = 0; column < 4; ++column)
  {
    for (int row = 0; row < 4; ++row)
    {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k)
        sum += a[k * 4 + row] * b[column * 4 + k];
      // Column-major storage: element (row, column) sits at column * 4 + row.
      r[column * 4 + row] = sum;
    }
  }
  std::memcpy(out, r, sizeof(r));
}

// A single texture at binding 2 with no immutable sampler. Every per-texture set and the layout's
// set 1 use it.
RenderDescriptorRange textureRange()
{
  return {RenderDescriptorRangeType::TEXTURE, 1, s_textureBinding, nullptr};
}

// A single-texture barrier with no buffer barriers.
void textureBarrier(RenderCommandList* list, uint32_t stages, RenderTexture* texture, RenderTextureLayout layout)
{
  const RenderTextureBarrier barrier = {texture, layout};
  list->barriers(stages, nullptr, 0, &barrier, 1);
}

} // namespace

void ImGuiDrawCopy::assign(const ImDrawData& drawData)
{
  displayPos[0] = drawData.DisplayPos.x;
  displayPos[1] = drawData.DisplayPos.y;
  displaySize[0] = drawData.DisplaySize.x;
  displaySize[1] = drawData.DisplaySize.y;
  framebufferScale[0] = drawData.FramebufferScale.x;
  framebufferScale[1] = drawData.FramebufferScale.y;
  // A negative count is clamped to 0. Resizing keeps the existing List objects, so the assign
  // calls below reuse their storage from frame to frame.
  lists.resize(static_cast<size_t>(std::max(drawData.CmdListsCount, 0)));
  for (size_t i = 0; i < lists.size(); ++i)
  {
    const ImDrawList& source = *drawData.CmdLists[i];
    List& list = lists[i];
    const auto* vertexBytes = reinterpret_cast<const uint8_t*>(source.VtxBuffer.Data);
    // Vertices are kept as raw bytes, VertexStride each, so the drawing side needs no ImGui types.
    list.vertices.assign(vertexBytes, vertexBytes + size_t(source.VtxBuffer.Size) * sizeof(ImDrawVert));
    list.indices.assign(source.IdxBuffer.Data, source.IdxBuffer.Data + source.IdxBuffer.Size);
    list.commands.clear();
    for (const ImDrawCmd& command : source.CmdBuffer)
    {
      // Callbacks run inside ImGui's frame; the copy has no use for them.
      if (command.UserCallback != nullptr || command.ElemCount == 0)
        continue;
      Command copy;
      copy.clip[0] = command.ClipRect.x;
      copy.clip[1] = command.ClipRect.y;
      copy.clip[2] = command.ClipRect.z;
      copy.clip[3] = command.ClipRect.w;
      // The texture id pointer is carried as an integer, the same form as the renderer's
      // texture-map keys.
      copy.texture = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(command.TextureId));
      // Offsets are relative to this list's own buffers, which draw uploads as one block.
      copy.vertexOffset = command.VtxOffset;
      copy.indexOffset = command.IdxOffset;
      copy.indexCount = command.ElemCount;
      list.commands.push_back(copy);
    }
  }
}

ImGuiRenderer::ImGuiRenderer(RenderInterface* renderInterface, RenderDevice* device, uint32_t sampleCount)
    : m_device(device)
{
  identity(m_projection);
  identity(m_transform);
  identity(m_mvp);
  // A count of 0 asks for 8x when the device supports it for the target format, otherwise 1 (no
  // multisampling).
  if (sampleCount == 0)
    sampleCount = (device->getSampleCountsSupported(s_targetFormat) & RenderSampleCounts::COUNT_8) != 0 ? 8 : 1;
  m_sampleCount = sampleCount;

  m_vertices.usage = RenderBufferFlag::VERTEX;
  m_vertices.capacity = FirstVertexCapacity;
  m_vertices.buffer = createUploadBuffer(FirstVertexCapacity, RenderBufferFlag::VERTEX);
  m_indices.usage = RenderBufferFlag::INDEX;
  m_indices.capacity = FirstIndexCapacity;
  m_indices.buffer = createUploadBuffer(FirstIndexCapacity, RenderBufferFlag::INDEX);

  RenderSamplerDesc samplerDesc;
  samplerDesc.minFilter = RenderFilter::LINEAR;
  samplerDesc.magFilter = RenderFilter::LINEAR;
  samplerDesc.mipmapMode = RenderMipmapMode::LINEAR;
  samplerDesc.addressU = samplerDesc.addressV = samplerDesc.addressW = RenderTextureAddressMode::CLAMP;
  samplerDesc.anisotropyEnabled = false;
  samplerDesc.minLOD = 0.0f;
  // No upper clamp on the level of detail.
  samplerDesc.maxLOD = std::numeric_limits<float>::max();
  samplerDesc.mipLODBias = 0.0f;
  m_sampler = device->createSampler(samplerDesc);

  // Only SPIR-V is carried: a DXIL device gets empty bytecode (this build has no DXIL compiler).
  const RenderShaderFormat format = renderInterface->getCapabilities().shaderFormat;
  const bool spirv = format == RenderShaderFormat::SPIRV;
  m_vertexShader = device->createShader(spirv ? s_ImGuiVS : nullptr, spirv ? sizeof(s_ImGuiVS) : 0, "VSMain", format);
  m_pixelShader = device->createShader(spirv ? s_ImGuiPS : nullptr, spirv ? sizeof(s_ImGuiPS) : 0, "PSMain", format);

  // The sampler is baked into set 0 as immutable, so only the texture set changes between draws.
  const RenderSampler* immutable[] = {m_sampler.get()};
  const RenderDescriptorRange samplerRange = {RenderDescriptorRangeType::SAMPLER, 1, s_samplerBinding, immutable};
  RenderDescriptorSetDesc samplerSetDesc;
  samplerSetDesc.descriptorRanges = &samplerRange;
  samplerSetDesc.descriptorRangesCount = 1;
  m_samplerSet = device->createDescriptorSet(samplerSetDesc);

  const RenderDescriptorRange texture = textureRange();
  RenderDescriptorSetDesc textureSetDesc;
  textureSetDesc.descriptorRanges = &texture;
  textureSetDesc.descriptorRangesCount = 1;
  // Set 0 holds the sampler and set 1 the texture: bindCommon binds set 0, bindTexture binds set
  // 1.
  const RenderDescriptorSetDesc setDescs[] = {samplerSetDesc, textureSetDesc};
  RenderPushConstantRange pushRange;
  pushRange.size = s_pushConstantSize;
  pushRange.stageFlags = RenderShaderStageFlag::VERTEX;
  RenderPipelineLayoutDesc layoutDesc;
  layoutDesc.pushConstantRanges = &pushRange;
  layoutDesc.pushConstantRangesCount = 1;
  layoutDesc.descriptorSetDescs = setDescs;
  layoutDesc.descriptorSetDescsCount = 2;
  layoutDesc.allowInputLayout = true;
  m_pipelineLayout = device->createPipelineLayout(layoutDesc);

  // Geometry blends straight colour (the target then holds premultiplied colour); the composite of a
  // multisampled target blends that premultiplied colour with (one, one minus source alpha).
  auto pipeline = [&](uint32_t samples, bool premultiplied)
  {
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = m_pipelineLayout.get();
    desc.vertexShader = m_vertexShader.get();
    desc.pixelShader = m_pixelShader.get();
    desc.multisampling.sampleCount = samples;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.renderTargetFormat[0] = s_targetFormat;
    desc.renderTargetCount = 1;
    RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    // Example: straight colour 1.0 at alpha 0.5 over the cleared (0,0,0,0) target stores colour
    // 0.5 and alpha 0.5, the premultiplied form the composite pipeline expects.
    blend.srcBlend = premultiplied ? RenderBlend::ONE : RenderBlend::SRC_ALPHA;
    blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = RenderColorWriteEnable::ALL;
    desc.inputSlots = &s_inputSlot;
    desc.inputSlotsCount = 1;
    desc.inputElements = s_inputElements;
    desc.inputElementsCount = 3;
    return device->createGraphicsPipeline(desc);
  };
  // With a sample count of 1, this pipeline draws straight into whatever framebuffer the caller
  // has set.
  m_pipeline = pipeline(1, false);
  if (m_sampleCount > 1)
  {
    // Multisampled geometry goes to m_msaaTarget; the composite pipeline then draws the resolved
    // copy into the caller's single-sample target.
    m_msaaPipeline = pipeline(m_sampleCount, false);
    m_compositePipeline = pipeline(1, true);
    // This set gets its texture in resizeTargets, once the resolve texture exists.
    m_resolveSet = device->createDescriptorSet(textureSetDesc);
    // One triangle over the whole screen, texture coordinates 0..1 across it.
    m_screenTriangle = createUploadBuffer(3 * VertexStride, RenderBufferFlag::VERTEX);
    // In clip space, x runs from -1 at u 0 to 3 at u 2, so the screen edge x 1 samples u 1; y does
    // the same for v. White vertex colour leaves the sampled texture untinted.
    const ImDrawVert triangle[] = {
        {{-1.0f, 1.0f}, {0.0f, 0.0f}, 0xFFFFFFFF},
        {{-1.0f, -3.0f}, {0.0f, 2.0f}, 0xFFFFFFFF},
        {{3.0f, 1.0f}, {2.0f, 0.0f}, 0xFFFFFFFF},
    };
    if (void* bytes = m_screenTriangle->map())
    {
      std::memcpy(bytes, triangle, sizeof(triangle));
      m_screenTriangle->unmap();
    }
  }

  // Texture uploads use their own queue, list and fence, outside the frame's command list.
  m_copyQueue = device->createCommandQueue(RenderCommandListType::COPY);
  m_copyList = m_copyQueue->createCommandList();
  m_copyFence = device->createCommandFence();
}

ImGuiRenderer::~ImGuiRenderer() = default;

std::unique_ptr<RenderBuffer> ImGuiRenderer::createUploadBuffer(uint64_t size, uint32_t usage)
{
  RenderBufferDesc desc;
  desc.size = size;
  desc.heapType = RenderHeapType::UPLOAD;
  desc.flags = usage;
  return m_device->createBuffer(desc);
}

void ImGuiRenderer::resizeTargets(uint32_t width, uint32_t height)
{
  // The framebuffer refers to the old multisampled texture, so it is released first.
  m_msaaFramebuffer.reset();
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.format = s_targetFormat;
  desc.flags = RenderTextureFlag::RENDER_TARGET;
  // The resolve texture is single-sampled; the same desc with sampleCount set then makes the
  // multisampled target.
  m_resolveTexture = m_device->createTexture(desc);
  desc.multisampling.sampleCount = m_sampleCount;
  m_msaaTarget = m_device->createTexture(desc);
  const RenderTexture* colors[] = {m_msaaTarget.get()};
  RenderFramebufferDesc framebufferDesc;
  framebufferDesc.colorAttachments = colors;
  framebufferDesc.colorAttachmentsCount = 1;
  m_msaaFramebuffer = m_device->createFramebuffer(framebufferDesc);
  // Set 1 of the composite draw now samples the new resolve texture.
  m_resolveSet->setTexture(0, m_resolveTexture.get(), RenderTextureLayout::SHADER_READ);
}

void ImGuiRenderer::updateMvp()
{
  multiply(m_mvp, m_projection, m_transform);
}

void ImGuiRenderer::bindCommon(RenderCommandList* list, const RenderPipeline* pipeline)
{
  list->setPipeline(pipeline);
  list->setGraphicsPipelineLayout(m_pipelineLayout.get());
  list->setGraphicsDescriptorSet(m_samplerSet.get(), 0);
}

void ImGuiRenderer::start(RenderCommandList* commandList, uint32_t width, uint32_t height)
{
  m_commandList = commandList;
  const bool multisampled = m_sampleCount > 1;
  // Targets are rebuilt when the window size changes and on the first multisampled frame.
  if (multisampled && (width != m_windowSize[0] || height != m_windowSize[1] || m_msaaTarget == nullptr))
    resizeTargets(width, height);
  bindCommon(commandList, multisampled ? m_msaaPipeline.get() : m_pipeline.get());

  m_windowSize[0] = width;
  m_windowSize[1] = height;
  // Orthographic: x 0..width to -1..1, y 0..height to 1..-1, z -10000..10000 to 0..1.
  std::fill(std::begin(m_projection), std::end(m_projection), 0.0f);
  // For width 800, m[0] is 0.0025 and m[12] is -1, so x 0 maps to -1 and x 800 to 1. The max with
  // 1 avoids dividing by zero for a zero-size window.
  m_projection[0] = 2.0f / float(std::max(width, 1u));
  m_projection[5] = -2.0f / float(std::max(height, 1u));
  m_projection[10] = -1.0f / 20000.0f;
  m_projection[12] = -1.0f;
  m_projection[13] = 1.0f;
  m_projection[14] = 0.5f;
  m_projection[15] = 1.0f;
  updateMvp();

  // Buffers retired last frame are destroyed here and the live buffers are rewritten from offset
  // 0. The caller must have waited for the previous frame's GPU work before calling start.
  m_retiredBuffers.clear();
  for (DynamicBuffer* buffer : {&m_vertices, &m_indices})
  {
    buffer->used = 0;
    // Both buffers stay mapped for the whole frame.
    buffer->mapped = static_cast<uint8_t*>(buffer->buffer->map());
  }

  if (multisampled)
  {
    textureBarrier(commandList, RenderBarrierStage::GRAPHICS, m_msaaTarget.get(), RenderTextureLayout::COLOR_WRITE);
    commandList->setFramebuffer(m_msaaFramebuffer.get());
    // Cleared to transparent black, so the composite's (one, one minus source alpha) blend leaves
    // pixels that got no UI unchanged in the caller's target.
    commandList->clearColor(0, {0.0f, 0.0f, 0.0f, 0.0f});
  }
}

uint32_t ImGuiRenderer::append(DynamicBuffer& buffer, const void* bytes, uint32_t size)
{
  // Example: capacity 1000, used 900, appending 300 gives needed 1200 and a new capacity of 1800,
  // and the data lands at offset 0 of the new buffer.
  if (uint64_t(buffer.used) + size > buffer.capacity)
  {
    // Earlier draws of this frame still read the old buffer: retire it until the next start.
    const uint32_t needed = buffer.used + size;
    buffer.buffer->unmap();
    m_retiredBuffers.push_back(std::move(buffer.buffer));
    buffer.capacity = needed + needed / 2;
    buffer.buffer = createUploadBuffer(buffer.capacity, buffer.usage);
    buffer.mapped = static_cast<uint8_t*>(buffer.buffer->map());
    buffer.used = 0;
  }
  const uint32_t offset = buffer.used;
  if (buffer.mapped != nullptr)
    std::memcpy(buffer.mapped + offset, bytes, size);
  buffer.used += size;
  // The returned byte offset becomes the start of a buffer view, so draws count indices and
  // vertices from 0 within each appended block.
  return offset;
}

void ImGuiRenderer::setScissor(bool enabled, int32_t x, int32_t y, int32_t width, int32_t height)
{
  m_scissorEnabled = enabled;
  m_scissor[0] = x;
  m_scissor[1] = y;
  m_scissor[2] = width;
  m_scissor[3] = height;
}

void ImGuiRenderer::setTransform(const float* matrix)
{
  if (matrix != nullptr)
    std::memcpy(m_transform, matrix, sizeof(m_transform));
  else
    identity(m_transform);
  updateMvp();
}

bool ImGuiRenderer::bindTexture(uint64_t handle)
{
  // The built-in white and transparent 1x1 textures are created on their first bind.
  if (m_textures.count(handle) == 0)
  {
    static constexpr uint8_t white[4] = {255, 255, 255, 255};
    static constexpr uint8_t clear[4] = {0, 0, 0, 0};
    if (handle == WhiteHandle)
      createTexture(WhiteHandle, white, 1, 1);
    else if (handle == TransparentHandle)
      createTexture(TransparentHandle, clear, 1, 1);
  }
  const auto found = m_textures.find(handle);
  // A handle that was never given out or was released draws nothing.
  if (found == m_textures.end())
    return false;
  TextureData& entry = found->second;
  // The layout barrier is recorded only on the first bind after the texture is stored; later binds
  // take shader-read layout as given.
  if (!entry.shaderReady)
  {
    textureBarrier(m_commandList, RenderBarrierStage::GRAPHICS, entry.texture.get(), RenderTextureLayout::SHADER_READ);
    entry.shaderReady = true;
  }
  m_commandList->setGraphicsDescriptorSet(entry.set.get(), 1);
  return true;
}

void ImGuiRenderer::uploadGeometry(const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                                   uint32_t indexCount)
{
  // Byte sizes: for example 150 indices take 150 x 2 = 300 bytes.
  const uint32_t vertexBytes = vertexCount * VertexStride;
  const uint32_t indexBytes = indexCount * uint32_t(sizeof(uint16_t));
  const uint32_t vertexOffset = append(m_vertices, vertices, vertexBytes);
  const uint32_t indexOffset = append(m_indices, indices, indexBytes);
  // The views start at the appended offsets, so index 0 and vertex 0 are this block's first
  // entries.
  const RenderIndexBufferView indexView = {{m_indices.buffer.get(), indexOffset}, indexBytes, RenderFormat::R16_UINT};
  m_commandList->setIndexBuffer(&indexView);
  const RenderVertexBufferView vertexView = {{m_vertices.buffer.get(), vertexOffset}, vertexBytes};
  m_commandList->setVertexBuffers(0, &vertexView, 1, &s_inputSlot, 1);
}

void ImGuiRenderer::drawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex,
                                const float translation[2])
{
  RenderCommandList* list = m_commandList;
  // Viewport and scissor are set on every draw, because the scissor may change between calls.
  const RenderViewport viewport = {0.0f, 0.0f, float(m_windowSize[0]), float(m_windowSize[1]), 0.0f, 1.0f};
  list->setViewports(&viewport);
  RenderRect scissor = {0, 0, int32_t(m_windowSize[0]), int32_t(m_windowSize[1])};
  if (m_scissorEnabled)
    scissor = {m_scissor[0], m_scissor[1], m_scissor[0] + m_scissor[2], m_scissor[1] + m_scissor[3]};
  list->setScissors(&scissor);
  PushConstants constants;
  std::memcpy(constants.transform, m_mvp, sizeof(m_mvp));
  constants.translation[0] = translation[0];
  constants.translation[1] = translation[1];
  list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
  list->drawIndexedInstanced(indexCount, 1, firstIndex, baseVertex, 0);
}

void ImGuiRenderer::drawGeometry(const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                                 uint32_t indexCount, uint64_t handle, const float translation[2])
{
  // Nothing is recorded outside start/end, with no indices, or for a handle that has no texture.
  if (m_commandList == nullptr || indexCount == 0 || !bindTexture(handle))
    return;
  uploadGeometry(vertices, vertexCount, indices, indexCount);
  drawIndexed(indexCount, 0, 0, translation);
}

void ImGuiRenderer::draw(const ImGuiDrawCopy& drawData)
{
  if (m_commandList == nullptr)
    return;
  // Display coordinates to framebuffer pixels: the translation moves the display origin to 0, the scale comes
  // through the transform.
  const float translation[2] = {-drawData.displayPos[0], -drawData.displayPos[1]};
  const float sx = drawData.framebufferScale[0];
  const float sy = drawData.framebufferScale[1];
  float scale[16];
  identity(scale);
  scale[0] = sx;
  scale[5] = sy;
  // A framebuffer scale of exactly 1 uses the identity transform instead of a scale matrix.
  setTransform(sx == 1.0f && sy == 1.0f ? nullptr : scale);
  for (const ImGuiDrawCopy::List& list : drawData.lists)
  {
    const uint32_t vertexCount = uint32_t(list.vertices.size() / VertexStride);
    const uint32_t indexCount = uint32_t(list.indices.size());
    if (vertexCount == 0 || indexCount == 0)
      continue;
    uploadGeometry(list.vertices.data(), vertexCount, list.indices.data(), indexCount);
    for (const ImGuiDrawCopy::Command& command : list.commands)
    {
      // Example with display origin (0,0) and scale 2: clip (10.2, 5, 50.5, 30) gives left 20, top
      // 10, right 101, bottom 60. Left and top truncate, right and bottom round up, and all four
      // are clamped to the window.
      const int32_t left = std::max(int32_t((command.clip[0] - drawData.displayPos[0]) * sx), 0);
      const int32_t top = std::max(int32_t((command.clip[1] - drawData.displayPos[1]) * sy), 0);
      const int32_t right =
          std::min(int32_t(std::ceil((command.clip[2] - drawData.displayPos[0]) * sx)), int32_t(m_windowSize[0]));
      const int32_t bottom =
          std::min(int32_t(std::ceil((command.clip[3] - drawData.displayPos[1]) * sy)), int32_t(m_windowSize[1]));
      // Empty clips, offsets outside this list's data and unknown textures skip the command.
      if (right <= left || bottom <= top || command.vertexOffset >= vertexCount ||
          uint64_t(command.indexOffset) + command.indexCount > indexCount || !bindTexture(command.texture))
        continue;
      setScissor(true, left, top, right - left, bottom - top);
      // The list's geometry was uploaded once; each command draws its own slice through its index
      // and vertex offsets.
      drawIndexed(command.indexCount, command.indexOffset, int32_t(command.vertexOffset), translation);
    }
  }
  // Scissor and transform go back to their defaults, so later drawGeometry calls are not clipped
  // or scaled by the last command.
  setScissor(false, 0, 0, 0, 0);
  setTransform(nullptr);
}

void ImGuiRenderer::end(RenderCommandList* commandList, RenderFramebuffer* target)
{
  // Only the multisampled path draws here; without it, the geometry is already in the framebuffer
  // the caller set.
  if (m_sampleCount > 1 && m_msaaTarget != nullptr)
  {
    const RenderTextureBarrier resolveBarriers[] = {
        {m_msaaTarget.get(), RenderTextureLayout::RESOLVE_SOURCE},
        {m_resolveTexture.get(), RenderTextureLayout::RESOLVE_DEST},
    };
    // Both textures move to resolve layouts before the resolve. The resolved copy then moves to
    // shader-read so the composite draw can sample it.
    commandList->barriers(RenderBarrierStage::COPY, nullptr, 0, resolveBarriers, 2);
    commandList->resolveTexture(m_resolveTexture.get(), m_msaaTarget.get());
    textureBarrier(commandList, RenderBarrierStage::GRAPHICS, m_resolveTexture.get(), RenderTextureLayout::SHADER_READ);
    commandList->setFramebuffer(target);
    bindCommon(commandList, m_compositePipeline.get());
    commandList->setGraphicsDescriptorSet(m_resolveSet.get(), 1);
    const RenderViewport viewport = {0.0f, 0.0f, float(m_windowSize[0]), float(m_windowSize[1]), 0.0f, 1.0f};
    commandList->setViewports(&viewport);
    const RenderRect scissor = {0, 0, int32_t(m_windowSize[0]), int32_t(m_windowSize[1])};
    commandList->setScissors(&scissor);
    const RenderVertexBufferView triangle = {{m_screenTriangle.get(), 0}, 3 * VertexStride};
    commandList->setVertexBuffers(0, &triangle, 1, &s_inputSlot, 1);
    // An identity transform with zero translation leaves the triangle's clip-space positions as
    // they are.
    PushConstants constants = {};
    identity(constants.transform);
    commandList->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    commandList->drawInstanced(3, 1, 0, 0);
  }
  // The buffers are unmapped once recording ends, and their contents stay for the GPU until the
  // next start rewrites them.
  for (DynamicBuffer* buffer : {&m_vertices, &m_indices})
  {
    if (buffer->mapped != nullptr)
      buffer->buffer->unmap();
    buffer->mapped = nullptr;
  }
  // Draw calls are ignored from here until the next start.
  m_commandList = nullptr;
}

void ImGuiRenderer::submitCopy()
{
  const RenderCommandList* lists[] = {m_copyList.get()};
  // Blocks until the copy finishes, so the upload buffer can be rewritten by the next upload and
  // the texture is complete before it is drawn.
  m_copyQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, m_copyFence.get());
  m_copyQueue->waitForCommandFence(m_copyFence.get());
}

void ImGuiRenderer::storeTexture(uint64_t handle, std::unique_ptr<RenderTexture> texture)
{
  const RenderDescriptorRange texture_range = textureRange();
  RenderDescriptorSetDesc desc;
  desc.descriptorRanges = &texture_range;
  desc.descriptorRangesCount = 1;
  TextureData entry;
  entry.set = m_device->createDescriptorSet(desc);
  // Each texture gets its own descriptor set for slot 1, which bindTexture binds.
  entry.set->setTexture(0, texture.get(), RenderTextureLayout::SHADER_READ);
  entry.texture = std::move(texture);
  // An existing entry under the same handle is replaced, which destroys its texture and set.
  m_textures[handle] = std::move(entry);
}

bool ImGuiRenderer::createTexture(uint64_t handle, const uint8_t* rgba, uint32_t width, uint32_t height)
{
  RenderTextureDesc desc;
  desc.dimension = RenderTextureDimension::TEXTURE_2D;
  desc.width = width;
  desc.height = height;
  desc.format = RenderFormat::R8G8B8A8_UNORM;
  std::unique_ptr<RenderTexture> texture = m_device->createTexture(desc);
  if (texture == nullptr)
    return false;

  // Rows are padded to the device's upload pitch. For example, if width 10 gave a pitch of 256
  // bytes, each 40-byte row would be copied into its own 256-byte slot.
  const uint32_t pitch = uploadRowPitch(width);
  const uint64_t size = uint64_t(pitch) * height;
  if (m_uploadCapacity < size)
  {
    // The staging buffer grows with 50% headroom and is reused for later uploads; a 64 KiB image
    // makes a 96 KiB buffer.
    m_uploadCapacity = size * 3 / 2;
    m_uploadBuffer = createUploadBuffer(m_uploadCapacity, RenderBufferFlag::NONE);
  }
  auto* bytes = static_cast<uint8_t*>(m_uploadBuffer->map());
  if (bytes == nullptr)
    return false;
  // When the pitch equals the tight row size, one copy moves the whole image.
  if (pitch == width * 4)
  {
    std::memcpy(bytes, rgba, size);
  }
  else
  {
    for (uint32_t row = 0; row < height; ++row)
      std::memcpy(bytes + size_t(row) * pitch, rgba + size_t(row) * width * 4, size_t(width) * 4);
  }
  m_uploadBuffer->unmap();

  m_copyList->begin();
  textureBarrier(m_copyList.get(), RenderBarrierStage::COPY, texture.get(), RenderTextureLayout::COPY_DEST);
  RenderTextureCopyLocation destination;
  destination.texture = texture.get();
  destination.type = RenderTextureCopyType::SUBRESOURCE;
  destination.subresource = {0, 0};
  RenderTextureCopyLocation source;
  source.buffer = m_uploadBuffer.get();
  source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
  // The footprint takes the row pitch as pitch / 4, that is in 4-byte texels.
  source.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, width, height, 1, pitch / 4, 0};
  m_copyList->copyTextureRegion(destination, source);
  m_copyList->end();
  submitCopy();

  storeTexture(handle, std::move(texture));
  return true;
}

bool ImGuiRenderer::generateTexture(uint64_t& handle, const uint8_t* rgba, uint32_t width, uint32_t height)
{
  // An empty image gets the shared white handle instead of a texture of its own.
  if (width == 0 || height == 0)
  {
    handle = WhiteHandle;
    return true;
  }
  handle = m_nextHandle++;
  return createTexture(handle, rgba, width, height);
}

void ImGuiRenderer::queueImageBytes(std::string name, std::vector<uint8_t> bytes)
{
  // Kind 0 marks encoded bytes for m_imageLoader; kind 1 marks raw RGBA of a known size.
  m_imageQueue.enqueue(ImageFromBytes{0, 0, 0, std::move(name), std::move(bytes)});
}

void ImGuiRenderer::queueImageRGBA(std::string name, std::vector<uint8_t> rgba, uint32_t width, uint32_t height)
{
  m_imageQueue.enqueue(ImageFromBytes{1, width, height, std::move(name), std::move(rgba)});
}

bool ImGuiRenderer::loadTexture(uint64_t& handle, uint32_t& width, uint32_t& height, const std::string& name)
{
  ImageFromBytes image;
  while (m_imageQueue.try_dequeue(image))
  {
    // The name is copied out before image is moved into the map. try_emplace keeps the first image
    // stored under a name, so later ones with the same name are dropped.
    std::string key = image.name;
    m_images.try_emplace(std::move(key), std::move(image));
  }
  const auto found = m_images.find(name);
  if (found == m_images.end())
  {
    // An unknown name succeeds with the 1x1 transparent texture, so the caller draws nothing
    // visible instead of failing.
    handle = TransparentHandle;
    width = height = 1;
    return true;
  }
  const ImageFromBytes& entry = found->second;
  if (entry.kind == 1)
  {
    // Short pixel data would be read past its end.
    if (entry.width == 0 || entry.height == 0 || entry.bytes.size() < size_t(entry.width) * 4 * entry.height)
      return false;
    // m_nextHandle advances only after creation succeeds, so a failed upload takes no handle.
    const uint64_t next = m_nextHandle;
    if (!createTexture(next, entry.bytes.data(), entry.width, entry.height))
      return false;
    handle = next;
    ++m_nextHandle;
    width = entry.width;
    height = entry.height;
    return true;
  }
  if (entry.kind != 0 || !m_imageLoader)
    return false;
  std::unique_ptr<RenderBuffer> staging;
  uint32_t loadedWidth = 0;
  uint32_t loadedHeight = 0;
  // The loader records its upload into the copy list and may hand back a staging buffer. staging
  // lives until this function returns, after submitCopy has waited on the fence.
  m_copyList->begin();
  std::unique_ptr<RenderTexture> texture = m_imageLoader(m_device, m_copyList.get(), entry.bytes.data(),
                                                         entry.bytes.size(), staging, loadedWidth, loadedHeight);
  m_copyList->end();
  submitCopy();
  if (texture == nullptr)
    return false;
  handle = m_nextHandle++;
  width = loadedWidth;
  height = loadedHeight;
  storeTexture(handle, std::move(texture));
  return true;
}

void ImGuiRenderer::releaseTexture(uint64_t handle)
{
  // The two built-in textures are shared and never released.
  if (handle == WhiteHandle || handle == TransparentHandle)
    return;
  // Erasing destroys the texture and its descriptor set; bindTexture then draws nothing for this
  // handle.
  m_textures.erase(handle);
}

} // namespace easel
