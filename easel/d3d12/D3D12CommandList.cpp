/*
 * Records GPU work into a Direct3D 12 graphics command list for the renderer's generic
 * command-list interface, converting renderer structs into D3D12 calls. begin resets the allocator
 * and list, the set, draw and copy methods record commands, and end closes the list and clears
 * every cached binding so the next recording starts cold. Resource states live on each buffer and
 * texture object, and barriers() derives transitions from them. Custom sample positions are
 * switched on around work that touches multisampled depth targets with custom locations and
 * switched off afterwards, while topology, stencil reference and descriptor heaps are cached to
 * skip redundant calls.
 */
#include "easel/d3d12/D3D12CommandList.h"

#include "easel/RenderCommon.h"
#include "easel/RenderRaytracing.h"
#include "easel/ResourceEncodings.h"
#include "easel/ResourceStateTables.h"
#include "easel/d3d12/D3D12CommandQueue.h"
#include "easel/d3d12/D3D12DescriptorSet.h"
#include "easel/d3d12/D3D12Device.h"
#include "easel/d3d12/D3D12Framebuffer.h"
#include "easel/d3d12/D3D12Pipeline.h"
#include "easel/d3d12/D3D12Raytracing.h"
#include "easel/d3d12/D3D12Resources.h"

#include <algorithm>
#include <cstring>

namespace easel
{

namespace
{

// Scratch arrays of the recording thread (kept between calls so recording allocates nothing once warm).
thread_local std::vector<D3D12_RESOURCE_BARRIER> s_barriers;
thread_local std::vector<D3D12_SAMPLE_POSITION> s_samplePositions;
thread_local std::vector<D3D12_VERTEX_BUFFER_VIEW> s_vertexBufferViews;
thread_local std::vector<D3D12_VIEWPORT> s_viewports;
thread_local std::vector<D3D12_RECT> s_scissors;
thread_local std::vector<D3D12_RECT> s_colorClearRects;
thread_local std::vector<D3D12_RECT> s_depthClearRects;

// Renderer viewports and rects are copied into D3D12 structs with memcpy below, which only works
// while the sizes match; these checks stop the build if either size differs.
static_assert(sizeof(RenderViewport) == sizeof(D3D12_VIEWPORT));
static_assert(sizeof(RenderRect) == sizeof(D3D12_RECT));

// Builds a whole-resource transition, so every subresource moves between the same two states; the
// uint32_t states are the values kept in resourceStates.
D3D12_RESOURCE_BARRIER TransitionBarrier(ID3D12Resource* resource, uint32_t before, uint32_t after)
{
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
  barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
  return barrier;
}

// A UAV barrier orders successive unordered-access work on the same resource without changing its
// state.
D3D12_RESOURCE_BARRIER UnorderedAccessBarrier(ID3D12Resource* resource)
{
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  barrier.UAV.pResource = resource;
  return barrier;
}

// Turns a buffer-plus-offset reference into a GPU virtual address, e.g. a buffer at 0x1000 with
// offset 256 gives 0x1100; a null buffer gives address 0 whatever the offset.
D3D12_GPU_VIRTUAL_ADDRESS AddressOf(const RenderBufferReference& reference)
{
  const auto* buffer = static_cast<const D3D12Buffer*>(reference.ref);
  return buffer != nullptr ? buffer->getDeviceAddress() + reference.offset : 0;
}

// Unwraps to the underlying ID3D12Resource, passing null through, for D3D12 calls that take a
// resource pointer.
ID3D12Resource* ResourceOf(const RenderBuffer* buffer)
{
  return buffer != nullptr ? static_cast<const D3D12Buffer*>(buffer)->resource : nullptr;
}

ID3D12Resource* ResourceOf(const RenderTexture* texture)
{
  return texture != nullptr ? static_cast<const D3D12Texture*>(texture)->resource : nullptr;
}

// Fills the given scratch vector with a copy of rects and returns it; a null pointer or zero count
// leaves it empty, which the clear calls pass as zero rectangles so D3D12 clears the entire view.
const std::vector<D3D12_RECT>& CopyRects(std::vector<D3D12_RECT>& scratch, const RenderRect* rects, uint32_t count)
{
  scratch.resize(rects != nullptr ? count : 0);
  if (!scratch.empty())
  {
    std::memcpy(scratch.data(), rects, scratch.size() * sizeof(D3D12_RECT));
  }
  return scratch;
}

// Translates a renderer copy location: SUBRESOURCE targets one mip and array slice of a texture,
// PLACED_FOOTPRINT describes texture-shaped data at an offset inside a buffer, and any other type
// leaves a zeroed location.
D3D12_TEXTURE_COPY_LOCATION CopyLocation(const RenderTextureCopyLocation& location)
{
  D3D12_TEXTURE_COPY_LOCATION copy = {};
  if (location.type == RenderTextureCopyType::SUBRESOURCE)
  {
    const auto* texture = static_cast<const D3D12Texture*>(location.texture);
    copy.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    copy.pResource = ResourceOf(location.texture);
    // The index is derived from the mip level, the array index and the texture's mip count; a null
    // texture yields subresource 0.
    copy.SubresourceIndex =
        texture != nullptr
            ? SubresourceIndex(location.subresource.mipLevel, location.subresource.arrayIndex, texture->desc.mipLevels)
            : 0;
  }
  else if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT)
  {
    const auto& source = location.placedFootprint;
    // Format, size and row pitch come from TextureCopyFootprint, which receives rowWidth, so the
    // pitch recorded here is what that helper computes rather than the raw width.
    const PlacedFootprint footprint =
        TextureCopyFootprint(source.format, source.width, source.height, source.depth, source.rowWidth);
    copy.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    copy.pResource = ResourceOf(location.buffer);
    copy.PlacedFootprint.Offset = source.offset;
    copy.PlacedFootprint.Footprint = {static_cast<DXGI_FORMAT>(footprint.format), footprint.width, footprint.height,
                                      footprint.depth, footprint.rowPitch};
  }
  return copy;
}

} // namespace

// Creates one allocator and one list of the queue's type. On any failure the matching pointer
// stays null and construction stops, and begin and end then skip their work because d3d is null.
D3D12CommandList::D3D12CommandList(D3D12CommandQueue* queue) : queue(queue)
{
  D3D12_COMMAND_LIST_TYPE listType;
  if (!toD3D12CommandListType(queue->type, listType))
  {
    return;
  }
  ID3D12Device1* device = queue->device->d3d;
  HRESULT result = device->CreateCommandAllocator(listType, __uuidof(ID3D12CommandAllocator),
                                                  reinterpret_cast<void**>(&commandAllocator));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateCommandAllocator", result);
    commandAllocator = nullptr;
    return;
  }
  result = device->CreateCommandList(0, listType, commandAllocator, nullptr, __uuidof(ID3D12GraphicsCommandList),
                                     reinterpret_cast<void**>(&d3d));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateCommandList", result);
    d3d = nullptr;
    return;
  }
  // The newer interfaces are optional: without d3d1, sample positions and region resolves are
  // skipped, and without d3d4, raytracing calls report that raytracing is unavailable.
  if (FAILED(d3d->QueryInterface(__uuidof(ID3D12GraphicsCommandList1), reinterpret_cast<void**>(&d3d1))))
  {
    d3d1 = nullptr;
  }
  if (FAILED(d3d->QueryInterface(IID_D3D12GraphicsCommandList4, reinterpret_cast<void**>(&d3d4))))
  {
    d3d4 = nullptr;
  }
  // Lists are created in the recording state; closing here lets begin call Reset, which D3D12 only
  // accepts on a closed list.
  d3d->Close();
}

D3D12CommandList::~D3D12CommandList()
{
  ReleaseCom(d3d4);
  ReleaseCom(d3d1);
  ReleaseCom(d3d);
  ReleaseCom(commandAllocator);
}

bool D3D12CommandList::isCopyList() const
{
  return queue->type == RenderCommandListType::COPY;
}

// Reset reclaims the allocator's memory, so the GPU must have finished executing everything
// recorded earlier with this list before begin runs again.
void D3D12CommandList::begin()
{
  if (d3d == nullptr)
  {
    return;
  }
  commandAllocator->Reset();
  d3d->Reset(commandAllocator, nullptr);
  open = true;
}

// Positions are restored before Close so a list never ends with custom positions active. The
// cached fields are cleared because D3D12 drops bound state on Reset, and stale caches would
// otherwise stop the next recording from binding heaps, topology and stencil reference again.
void D3D12CommandList::end()
{
  if (d3d == nullptr)
  {
    return;
  }
  resetSamplePositions();
  d3d->Close();
  targetFramebuffer = nullptr;
  targetFramebufferSamplePositionsSet = false;
  open = false;
  activeComputePipelineLayout = nullptr;
  activeGraphicsPipelineLayout = nullptr;
  activeGraphicsPipeline = nullptr;
  descriptorHeapsSet = false;
  activeTopology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
  activeStencilRef = 0;
}

// Turns access and layout requests into D3D12 barriers by comparing each resource's tracked state
// with the state needed for the given stages. Buffer barriers and most texture barriers are
// collected and sent in one ResourceBarrier call at the end. Multisampled depth targets with
// custom sample locations are sent at once, one at a time, under their own positions. With two
// buffer barriers and one such depth texture, the depth transition is recorded first and the batch
// of two follows.
void D3D12CommandList::barriers(uint32_t stages, const RenderBufferBarrier* bufferBarriers,
                                uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                uint32_t textureBarriersCount)
{
  std::vector<D3D12_RESOURCE_BARRIER>& batch = s_barriers;
  batch.clear();
  // The action helpers are told whether this is a copy list, which can change the action they
  // choose.
  const bool copyList = isCopyList();
  for (uint32_t i = 0; bufferBarriers != nullptr && i < bufferBarriersCount; i++)
  {
    auto* buffer = static_cast<D3D12Buffer*>(bufferBarriers[i].buffer);
    if (buffer == nullptr)
    {
      continue;
    }
    const uint32_t current = buffer->resourceStates;
    const uint32_t next = BufferBarrierState(stages, bufferBarriers[i].access, buffer->desc.flags);
    switch (BufferBarrierAction(current, next, buffer->desc.flags, copyList))
    {
    case BarrierAction::TRANSITION:
      batch.push_back(TransitionBarrier(buffer->resource, current, next));
      break;
    case BarrierAction::UNORDERED_ACCESS:
      batch.push_back(UnorderedAccessBarrier(buffer->resource));
      break;
    case BarrierAction::NONE:
      break;
    }
    // The tracked state is updated even when no barrier is needed, so the next call compares
    // against the state last requested.
    buffer->resourceStates = static_cast<D3D12_RESOURCE_STATES>(next);
  }

  bool issuedAlone = false;
  for (uint32_t i = 0; textureBarriers != nullptr && i < textureBarriersCount; i++)
  {
    auto* texture = static_cast<D3D12Texture*>(textureBarriers[i].texture);
    if (texture == nullptr)
    {
      continue;
    }
    const uint32_t current = texture->resourceStates;
    const uint32_t next = TextureBarrierState(stages, textureBarriers[i].layout, texture->desc.flags);
    const BarrierAction action = TextureBarrierAction(current, next, texture->desc.flags, copyList);
    texture->resourceStates = static_cast<D3D12_RESOURCE_STATES>(next);
    // The renderer-level layout is recorded with the D3D12 state before the NONE check, so it
    // tracks every request.
    texture->layout = textureBarriers[i].layout;
    if (action == BarrierAction::NONE)
    {
      continue;
    }
    const D3D12_RESOURCE_BARRIER barrier = action == BarrierAction::TRANSITION
                                               ? TransitionBarrier(texture->resource, current, next)
                                               : UnorderedAccessBarrier(texture->resource);
    const RenderMultisampling& multisampling = texture->desc.multisampling;
    if ((texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) && multisampling.sampleCount > 1 &&
        multisampling.sampleLocationsEnabled)
    {
      // Depth data of multisampled targets with custom positions is only meaningful under those positions.
      applyTextureSamplePositions(texture);
      d3d->ResourceBarrier(1, &barrier);
      issuedAlone = true;
    }
    else
    {
      batch.push_back(barrier);
    }
  }
  // Positions are reset once after all the individual depth barriers rather than after each one,
  // and before the batch, so batched barriers run under default positions.
  if (issuedAlone)
  {
    resetSamplePositions();
  }
  if (!batch.empty())
  {
    d3d->ResourceBarrier(UINT(batch.size()), batch.data());
  }
}

void D3D12CommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ)
{
  d3d->Dispatch(threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

// Builds the dispatch description from one shader binding table buffer. Each group address is the
// table address plus the group's offset, e.g. a table at A with miss offset 64 puts the miss
// records at A + 64. The ray-generation entry takes only offset and size, while the miss, hit and
// callable tables also carry a stride.
void D3D12CommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                 RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo)
{
  if (d3d4 == nullptr)
  {
    ReportRaytracingUnavailable();
    return;
  }
  const D3D12_GPU_VIRTUAL_ADDRESS table = AddressOf(shaderBindingTable);
  const auto range = [table](const RenderShaderBindingGroupInfo& group) {
    return D3D12GpuVirtualAddressRangeAndStride{table + group.offset, group.size, group.stride};
  };
  D3D12DispatchRaysDesc desc = {};
  desc.RayGenerationShaderRecord = {table + shaderBindingGroupsInfo.rayGen.offset, shaderBindingGroupsInfo.rayGen.size};
  desc.MissShaderTable = range(shaderBindingGroupsInfo.miss);
  desc.HitGroupTable = range(shaderBindingGroupsInfo.hitGroup);
  desc.CallableShaderTable = range(shaderBindingGroupsInfo.callable);
  desc.Width = width;
  desc.Height = height;
  desc.Depth = depth;
  d3d4->DispatchRays(&desc);
}

void D3D12CommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                     uint32_t startVertexLocation, uint32_t startInstanceLocation)
{
  // Topology and stencil reference come lazily from the bound graphics pipeline, and the
  // framebuffer's depth sample positions once per binding, before each draw.
  applyPipelineState();
  applyFramebufferSamplePositions();
  d3d->DrawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void D3D12CommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                            uint32_t startIndexLocation, int32_t baseVertexLocation,
                                            uint32_t startInstanceLocation)
{
  applyPipelineState();
  applyFramebufferSamplePositions();
  d3d->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                            startInstanceLocation);
}

// Only graphics pipelines are remembered, because draws and vertex-buffer binding read topology,
// stencil reference and input slots from them. A raytracing pipeline is skipped when d3d4 or its
// state object is missing, and a null pipeline leaves the current one bound.
void D3D12CommandList::setPipeline(const RenderPipeline* pipeline)
{
  const auto* d3dPipeline = static_cast<const D3D12Pipeline*>(pipeline);
  if (d3dPipeline == nullptr)
  {
    return;
  }
  switch (d3dPipeline->type)
  {
  case D3D12Pipeline::Type::COMPUTE:
    d3d->SetPipelineState(static_cast<const D3D12ComputePipeline*>(d3dPipeline)->d3d);
    break;
  case D3D12Pipeline::Type::GRAPHICS:
  {
    const auto* graphics = static_cast<const D3D12GraphicsPipeline*>(d3dPipeline);
    d3d->SetPipelineState(graphics->d3d);
    activeGraphicsPipeline = graphics;
    break;
  }
  case D3D12Pipeline::Type::RAYTRACING:
  {
    const auto* raytracing = static_cast<const D3D12RaytracingPipeline*>(d3dPipeline);
    if (d3d4 != nullptr && raytracing->stateObject != nullptr)
    {
      d3d4->SetPipelineState1(raytracing->stateObject);
    }
    break;
  }
  }
}

// Stores the layout for later push-constant and descriptor-set calls and binds its root signature;
// null unbinds the signature and makes those later calls return early.
void D3D12CommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout)
{
  activeComputePipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
  d3d->SetComputeRootSignature(activeComputePipelineLayout != nullptr ? activeComputePipelineLayout->rootSignature
                                                                      : nullptr);
}

// Shared by the compute and graphics push-constant calls. PushConstantWrite turns the byte offset
// and size within the range into a count of 32-bit values and a first value, and rangeIndex is
// passed straight through as the root parameter index, so push-constant ranges sit in the first
// root parameters of the layout. A missing layout or out-of-range index is ignored.
void D3D12CommandList::setPushConstants(const D3D12PipelineLayout* layout, uint32_t rangeIndex, const void* data,
                                        uint32_t offset, uint32_t size, bool compute)
{
  if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size())
  {
    return;
  }
  const PushConstantWords words = PushConstantWrite(offset, size, layout->pushConstantRanges[rangeIndex].size);
  if (compute)
  {
    d3d->SetComputeRoot32BitConstants(rangeIndex, words.count, data, words.firstValue);
  }
  else
  {
    d3d->SetGraphicsRoot32BitConstants(rangeIndex, words.count, data, words.firstValue);
  }
}

void D3D12CommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size)
{
  setPushConstants(activeComputePipelineLayout, rangeIndex, data, offset, size, true);
}

void D3D12CommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex)
{
  setRootDescriptorTables(activeComputePipelineLayout, descriptorSet, setIndex, true);
}

void D3D12CommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout)
{
  activeGraphicsPipelineLayout = static_cast<const D3D12PipelineLayout*>(pipelineLayout);
  d3d->SetGraphicsRootSignature(activeGraphicsPipelineLayout != nullptr ? activeGraphicsPipelineLayout->rootSignature
                                                                        : nullptr);
}

void D3D12CommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size)
{
  setPushConstants(activeGraphicsPipelineLayout, rangeIndex, data, offset, size, false);
}

void D3D12CommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex)
{
  setRootDescriptorTables(activeGraphicsPipelineLayout, descriptorSet, setIndex, false);
}

// Looks up which root parameter and view kind the layout gave this root descriptor, then binds the
// buffer's address there; types other than the three view kinds are ignored.
void D3D12CommandList::setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex)
{
  const D3D12PipelineLayout* layout = activeGraphicsPipelineLayout;
  if (layout == nullptr || rootDescriptorIndex >= layout->rootDescriptors.size())
  {
    return;
  }
  const RootDescriptorBinding& binding = layout->rootDescriptors[rootDescriptorIndex];
  const D3D12_GPU_VIRTUAL_ADDRESS address = AddressOf(bufferReference);
  switch (binding.type)
  {
  case RenderRootDescriptorType::CONSTANT_BUFFER:
    d3d->SetGraphicsRootConstantBufferView(binding.rootIndex, address);
    break;
  case RenderRootDescriptorType::SHADER_RESOURCE:
    d3d->SetGraphicsRootShaderResourceView(binding.rootIndex, address);
    break;
  case RenderRootDescriptorType::UNORDERED_ACCESS:
    d3d->SetGraphicsRootUnorderedAccessView(binding.rootIndex, address);
    break;
  default:
    break;
  }
}

// Raytracing shares the compute root signature slots, so the three raytracing setters forward to
// the compute ones and replace any compute bindings.
void D3D12CommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout)
{
  setComputePipelineLayout(pipelineLayout);
}

void D3D12CommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size)
{
  setComputePushConstants(rangeIndex, data, offset, size);
}

void D3D12CommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex)
{
  setComputeDescriptorSet(descriptorSet, setIndex);
}

// A null view unbinds the index buffer; otherwise the view's buffer reference becomes the GPU
// address.
void D3D12CommandList::setIndexBuffer(const RenderIndexBufferView* view)
{
  if (view == nullptr)
  {
    d3d->IASetIndexBuffer(nullptr);
    return;
  }
  D3D12_INDEX_BUFFER_VIEW indexView = {AddressOf(view->buffer), view->size, toDXGI(view->format)};
  d3d->IASetIndexBuffer(&indexView);
}

// Null views unbind viewCount slots starting at startSlot. When no input slots are given, the
// active graphics pipeline's slots supply the strides, so setPipeline should come first; a view
// with no matching slot gets stride 0.
void D3D12CommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                        const RenderInputSlot* inputSlots, uint32_t inputSlotsCount)
{
  if (views == nullptr)
  {
    d3d->IASetVertexBuffers(startSlot, viewCount, nullptr);
    return;
  }
  if (inputSlots == nullptr && activeGraphicsPipeline != nullptr)
  {
    inputSlots = activeGraphicsPipeline->inputSlots.data();
    inputSlotsCount = uint32_t(activeGraphicsPipeline->inputSlots.size());
  }
  std::vector<D3D12_VERTEX_BUFFER_VIEW>& bufferViews = s_vertexBufferViews;
  bufferViews.resize(viewCount);
  for (uint32_t i = 0; i < viewCount; i++)
  {
    // Strides come from the slot with the matching index anywhere in the pipeline's list, so a start slot above 0
    // still finds its own.
    const RenderInputSlot* slot = FindRenderInputSlot(inputSlots, inputSlotsCount, startSlot + i);
    bufferViews[i] = {AddressOf(views[i].buffer), views[i].size, slot != nullptr ? slot->stride : 0};
  }
  d3d->IASetVertexBuffers(startSlot, viewCount, bufferViews.data());
}

// One viewport is copied onto the stack so the common case leaves the scratch vector untouched; a
// null pointer or zero count keeps the current viewports.
void D3D12CommandList::setViewports(const RenderViewport* viewports, uint32_t count)
{
  if (viewports == nullptr || count == 0)
  {
    return;
  }
  if (count < 2)
  {
    D3D12_VIEWPORT viewport;
    std::memcpy(&viewport, viewports, sizeof(viewport));
    d3d->RSSetViewports(1, &viewport);
    return;
  }
  std::vector<D3D12_VIEWPORT>& scratch = s_viewports;
  scratch.resize(count);
  std::memcpy(scratch.data(), viewports, count * sizeof(D3D12_VIEWPORT));
  d3d->RSSetViewports(count, scratch.data());
}

// Follows setViewports: a null pointer or zero count is ignored, one rect goes through the stack
// and larger counts through the scratch vector.
void D3D12CommandList::setScissors(const RenderRect* scissorRects, uint32_t count)
{
  if (scissorRects == nullptr || count == 0)
  {
    return;
  }
  if (count < 2)
  {
    D3D12_RECT rect;
    std::memcpy(&rect, scissorRects, sizeof(rect));
    d3d->RSSetScissorRects(1, &rect);
    return;
  }
  const std::vector<D3D12_RECT>& rects = CopyRects(s_scissors, scissorRects, count);
  d3d->RSSetScissorRects(count, rects.data());
}

// Binds the framebuffer's color handles and, when depthHandleIndex is non-negative, its depth
// handle. Clearing targetFramebufferSamplePositionsSet makes the next draw or clear apply the new
// depth target's sample positions. Null unbinds all targets.
void D3D12CommandList::setFramebuffer(const RenderFramebuffer* framebuffer)
{
  const auto* d3dFramebuffer = static_cast<const D3D12Framebuffer*>(framebuffer);
  if (d3dFramebuffer == nullptr)
  {
    d3d->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
    targetFramebuffer = nullptr;
    return;
  }
  const UINT colorCount = UINT(d3dFramebuffer->colorHandles.size());
  d3d->OMSetRenderTargets(colorCount, colorCount > 0 ? d3dFramebuffer->colorHandles.data() : nullptr, FALSE,
                          d3dFramebuffer->depthHandleIndex >= 0 ? &d3dFramebuffer->depthHandle : nullptr);
  targetFramebuffer = d3dFramebuffer;
  targetFramebufferSamplePositionsSet = false;
}

void D3D12CommandList::setDepthBias(float, float, float) {}

// Clears one color attachment of the bound framebuffer; an out-of-range index or no framebuffer is
// ignored. Sample positions are applied first, as for draws.
void D3D12CommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                  uint32_t clearRectsCount)
{
  if (targetFramebuffer == nullptr || attachmentIndex >= targetFramebuffer->colorHandles.size())
  {
    return;
  }
  applyFramebufferSamplePositions();
  const std::vector<D3D12_RECT>& rects = CopyRects(s_colorClearRects, clearRects, clearRectsCount);
  const FLOAT color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
  d3d->ClearRenderTargetView(targetFramebuffer->colorHandles[attachmentIndex], color, UINT(rects.size()),
                             rects.empty() ? nullptr : rects.data());
}

// Needs a bound framebuffer with a depth attachment. Either clear may be turned off, giving flags
// of 0 when both are; the stencil value is cut to its low 8 bits, so 0x1FF clears to 0xFF.
void D3D12CommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                  const RenderRect* clearRects, uint32_t clearRectsCount)
{
  if (targetFramebuffer == nullptr || targetFramebuffer->depthHandleIndex < 0)
  {
    return;
  }
  applyFramebufferSamplePositions();
  const std::vector<D3D12_RECT>& rects = CopyRects(s_depthClearRects, clearRects, clearRectsCount);
  const D3D12_CLEAR_FLAGS flags =
      D3D12_CLEAR_FLAGS((clearDepth ? D3D12_CLEAR_FLAG_DEPTH : 0) | (clearStencil ? D3D12_CLEAR_FLAG_STENCIL : 0));
  d3d->ClearDepthStencilView(targetFramebuffer->depthHandle, flags, depthValue, UINT8(stencilValue), UINT(rects.size()),
                             rects.empty() ? nullptr : rects.data());
}

// Copies size bytes from the source offset to the destination offset; only the resources are
// unwrapped, and the offsets go to D3D12 as given.
void D3D12CommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size)
{
  d3d->CopyBufferRegion(ResourceOf(dstBuffer.ref), dstBuffer.offset, ResourceOf(srcBuffer.ref), srcBuffer.offset, size);
}

// Sample positions follow the destination texture when there is one and the source otherwise, so
// buffer-to-texture and texture-to-buffer copies use the texture side; positions are reset right
// after the copy. A null srcBox copies the whole source subresource.
void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox* srcBox)
{
  const D3D12_TEXTURE_COPY_LOCATION destination = CopyLocation(dstLocation);
  const D3D12_TEXTURE_COPY_LOCATION source = CopyLocation(srcLocation);
  const RenderTexture* positionsOf = dstLocation.texture != nullptr ? dstLocation.texture : srcLocation.texture;
  if (positionsOf != nullptr)
  {
    applyTextureSamplePositions(static_cast<const D3D12Texture*>(positionsOf));
  }
  D3D12_BOX box;
  if (srcBox != nullptr)
  {
    box = {srcBox->left, srcBox->top, srcBox->front, srcBox->right, srcBox->bottom, srcBox->back};
  }
  d3d->CopyTextureRegion(&destination, dstX, dstY, dstZ, &source, srcBox != nullptr ? &box : nullptr);
  resetSamplePositions();
}

void D3D12CommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer)
{
  d3d->CopyResource(ResourceOf(dstBuffer), ResourceOf(srcBuffer));
}

void D3D12CommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture)
{
  // Whole-resource copy under the destination's sample positions, which are reset afterwards.
  applyTextureSamplePositions(static_cast<const D3D12Texture*>(dstTexture));
  d3d->CopyResource(ResourceOf(dstTexture), ResourceOf(srcTexture));
  resetSamplePositions();
}

// Resolves subresource 0 of the source into subresource 0 of the destination, using the
// destination's format.
void D3D12CommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture)
{
  const auto* destination = static_cast<const D3D12Texture*>(dstTexture);
  applyTextureSamplePositions(destination);
  d3d->ResolveSubresource(ResourceOf(dstTexture), 0, ResourceOf(srcTexture), 0, toDXGI(destination->desc.format));
  resetSamplePositions();
}

// Needs ID3D12GraphicsCommandList1 and does nothing without it. resolveMode goes through
// ResolveModeValue to the D3D12 enum, and a null srcRect resolves the whole source.
void D3D12CommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                                            RenderResolveMode resolveMode)
{
  if (d3d1 == nullptr)
  {
    return;
  }
  const auto* destination = static_cast<const D3D12Texture*>(dstTexture);
  applyTextureSamplePositions(destination);
  D3D12_RECT rect;
  if (srcRect != nullptr)
  {
    std::memcpy(&rect, srcRect, sizeof(rect));
  }
  d3d1->ResolveSubresourceRegion(ResourceOf(dstTexture), 0, dstX, dstY, ResourceOf(srcTexture), 0,
                                 srcRect != nullptr ? &rect : nullptr, toDXGI(destination->desc.format),
                                 static_cast<D3D12_RESOLVE_MODE>(ResolveModeValue(resolveMode)));
  resetSamplePositions();
}

// Builds into the destination structure's address. buildData must hold geometryCount geometry
// descriptions in the layout D3D12RaytracingGeometryDesc expects, because it is passed without
// conversion. A null destination is reported the same way as missing raytracing support.
void D3D12CommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                          RenderBufferReference scratchBuffer,
                                          const RenderBottomLevelASBuildInfo& buildInfo)
{
  const auto* destination = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
  if (d3d4 == nullptr || destination == nullptr)
  {
    ReportRaytracingUnavailable();
    return;
  }
  D3D12BuildRaytracingAccelerationStructureDesc desc = {};
  desc.DestAccelerationStructureData = destination->address();
  desc.Inputs.Type = 1;
  desc.Inputs.Flags = RenderASBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
  desc.Inputs.NumDescs = buildInfo.geometryCount;
  desc.Inputs.DescsLayout = 0;
  desc.Inputs.pGeometryDescs = reinterpret_cast<const D3D12RaytracingGeometryDesc*>(buildInfo.buildData.data());
  desc.ScratchAccelerationStructureData = AddressOf(scratchBuffer);
  d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

// The GPU reads instanceCount instance descriptions from instancesBuffer, not from CPU memory.
void D3D12CommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                       RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                       const RenderTopLevelASBuildInfo& buildInfo)
{
  const auto* destination = static_cast<const D3D12AccelerationStructure*>(dstAccelerationStructure);
  if (d3d4 == nullptr || destination == nullptr)
  {
    ReportRaytracingUnavailable();
    return;
  }
  D3D12BuildRaytracingAccelerationStructureDesc desc = {};
  desc.DestAccelerationStructureData = destination->address();
  desc.Inputs.Type = 0;
  desc.Inputs.Flags = RenderASBuildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace);
  desc.Inputs.NumDescs = buildInfo.instanceCount;
  desc.Inputs.DescsLayout = 0;
  desc.Inputs.InstanceDescs = AddressOf(instancesBuffer);
  desc.ScratchAccelerationStructureData = AddressOf(scratchBuffer);
  d3d4->BuildRaytracingAccelerationStructure(&desc, 0, nullptr);
}

// Null textures are skipped; a null region discards every subresource.
void D3D12CommandList::discardTexture(const RenderTexture* texture)
{
  ID3D12Resource* resource = ResourceOf(texture);
  if (resource != nullptr)
  {
    d3d->DiscardResource(resource, nullptr);
  }
}

void D3D12CommandList::resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t) {}

// Records the timestamp and resolves it at once into the pool's readback buffer. Each result is 8
// bytes wide, so query 3 lands at byte offset 24. Invalid pools and out-of-range indices are
// ignored.
void D3D12CommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex)
{
  const auto* pool = static_cast<const D3D12QueryPool*>(queryPool);
  if (pool == nullptr || pool->d3d == nullptr || queryIndex >= pool->getCount())
  {
    return;
  }
  d3d->EndQuery(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex);
  d3d->ResolveQueryData(pool->d3d, D3D12_QUERY_TYPE_TIMESTAMP, queryIndex, 1, ResourceOf(pool->readbackBuffer.get()),
                        uint64_t(queryIndex) * 8);
}

// Both heaps are set together because SetDescriptorHeaps replaces every bound heap; end clears
// descriptorHeapsSet, so this runs once per recording.
void D3D12CommandList::setDescriptorHeaps()
{
  if (descriptorHeapsSet)
  {
    return;
  }
  D3D12Device* device = queue->device;
  ID3D12DescriptorHeap* heaps[] = {device->viewHeapAllocator->heap, device->samplerHeapAllocator->heap};
  d3d->SetDescriptorHeaps(2, heaps);
  descriptorHeapsSet = true;
}

// Skips topology and stencil reference calls when they match the values cached since begin; with
// no graphics pipeline nothing is set.
void D3D12CommandList::applyPipelineState()
{
  if (activeGraphicsPipeline == nullptr)
  {
    return;
  }
  if (activeGraphicsPipeline->topology != activeTopology)
  {
    d3d->IASetPrimitiveTopology(activeGraphicsPipeline->topology);
    activeTopology = activeGraphicsPipeline->topology;
  }
  if (activeGraphicsPipeline->stencilReference != activeStencilRef)
  {
    d3d->OMSetStencilRef(activeGraphicsPipeline->stencilReference);
    activeStencilRef = activeGraphicsPipeline->stencilReference;
  }
}

// Applies the texture's custom sample locations as a one-pixel pattern of at most MaxLocations
// entries, e.g. a 4-sample texture sets 4 positions. A null texture, one without custom locations,
// or a list without d3d1 resets to the defaults instead.
void D3D12CommandList::applyTextureSamplePositions(const D3D12Texture* texture)
{
  if (texture == nullptr || !texture->desc.multisampling.sampleLocationsEnabled || d3d1 == nullptr)
  {
    resetSamplePositions();
    return;
  }
  const RenderMultisampling& multisampling = texture->desc.multisampling;
  const uint32_t count = std::min<uint32_t>(multisampling.sampleCount, RenderMultisampling::MaxLocations);
  std::vector<D3D12_SAMPLE_POSITION>& positions = s_samplePositions;
  positions.resize(count);
  for (uint32_t i = 0; i < count; i++)
  {
    positions[i] = {multisampling.sampleLocations[i].x, multisampling.sampleLocations[i].y};
  }
  d3d1->SetSamplePositions(count, 1, positions.data());
  activeSamplePositions = true;
}

// Calls D3D12 only while custom positions are active. It also clears
// targetFramebufferSamplePositionsSet so the next draw or clear puts the framebuffer's depth
// positions back.
void D3D12CommandList::resetSamplePositions()
{
  if (activeSamplePositions && d3d1 != nullptr)
  {
    d3d1->SetSamplePositions(0, 0, nullptr);
    activeSamplePositions = false;
    targetFramebufferSamplePositionsSet = false;
  }
}

// Runs once per framebuffer binding; a framebuffer with no depth target is marked done without
// changing positions.
void D3D12CommandList::applyFramebufferSamplePositions()
{
  if (targetFramebufferSamplePositionsSet || targetFramebuffer == nullptr)
  {
    return;
  }
  if (targetFramebuffer->depthTarget != nullptr)
  {
    applyTextureSamplePositions(targetFramebuffer->depthTarget);
  }
  targetFramebufferSamplePositionsSet = true;
}

// Points up to two root tables at the set's ranges in the device's shared heaps: views at
// viewFirst and samplers at samplerFirst, each at the root index the layout gave this set. The
// heaps are bound first because tables refer into the heaps bound on the list; an empty view or
// sampler range leaves that table as it was.
void D3D12CommandList::setRootDescriptorTables(const D3D12PipelineLayout* layout, RenderDescriptorSet* descriptorSet,
                                               uint32_t setIndex, bool compute)
{
  const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSet);
  if (layout == nullptr || set == nullptr || setIndex >= layout->setCount)
  {
    return;
  }
  setDescriptorHeaps();
  D3D12Device* device = queue->device;
  if (set->viewCount() > 0)
  {
    const D3D12_GPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->getGPUHandleAt(set->viewFirst);
    const UINT root = layout->setViewRootIndices[setIndex];
    compute ? d3d->SetComputeRootDescriptorTable(root, handle) : d3d->SetGraphicsRootDescriptorTable(root, handle);
  }
  if (set->samplerCount() > 0)
  {
    const D3D12_GPU_DESCRIPTOR_HANDLE handle = device->samplerHeapAllocator->getGPUHandleAt(set->samplerFirst);
    const UINT root = layout->setSamplerRootIndices[setIndex];
    compute ? d3d->SetComputeRootDescriptorTable(root, handle) : d3d->SetGraphicsRootDescriptorTable(root, handle);
  }
}

} // namespace easel
