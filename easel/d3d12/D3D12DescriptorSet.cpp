/*
 * Manages shader-visible descriptor memory and what is bound into it. A heap allocator wraps one
 * descriptor heap and hands out index ranges from a range allocator. Each descriptor set reserves
 * one contiguous block in the device's view heap and one in its sampler heap. The set maps a
 * descriptor index through its slot table to a position in the block, and its setters write views
 * at the matching CPU handle. Pipeline layouts turn a RootParameterLayout into a root signature
 * through thread-local scratch arrays. Shaders keep a copy of their bytes and expose them only as
 * DXIL.
 */
#include "easel/d3d12/D3D12DescriptorSet.h"

#include "easel/RenderCommon.h"
#include "easel/ResourceEncodings.h"
#include "easel/d3d12/D3D12Device.h"
#include "easel/d3d12/D3D12Raytracing.h"
#include "easel/d3d12/D3D12Resources.h"

#include <cstdio>
#include <cstring>

namespace easel
{

void PrintDescriptorHeapFull()
{
  std::fprintf(stderr, "Allocator was unable to find free space for the set.");
}

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* device, uint32_t descriptorCount,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE heapType)
    : device(device)
{
  // Only view and sampler heaps are made shader visible, because the platform does not allow
  // render-target or depth-stencil heaps to be.
  const bool shaderVisible =
      heapType == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || heapType == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
  D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
  heapDesc.Type = heapType;
  heapDesc.NumDescriptors = descriptorCount;
  heapDesc.Flags = shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  const HRESULT result =
      device->d3d->CreateDescriptorHeap(&heapDesc, __uuidof(ID3D12DescriptorHeap), reinterpret_cast<void**>(&heap));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateDescriptorHeap", result);
    heap = nullptr;
    // On failure the heap is null, and cpuStart, handleIncrement and the range allocator are left
    // unset.
    return;
  }
  cpuStart = heap->GetCPUDescriptorHandleForHeapStart();
  // The platform gives a GPU start only for shader-visible heaps, so gpuStart is queried only for
  // those.
  if (shaderVisible)
  {
    gpuStart = heap->GetGPUDescriptorHandleForHeapStart();
  }
  // The handle stride depends on the device and the heap type, so it is read at run time rather
  // than assumed.
  handleIncrement = device->d3d->GetDescriptorHandleIncrementSize(heapType);
  ranges.reset(descriptorCount);
}

D3D12DescriptorHeapAllocator::~D3D12DescriptorHeapAllocator()
{
  ReleaseCom(heap);
}

int32_t D3D12DescriptorHeapAllocator::allocate(uint32_t count)
{
  // Returns the first index of a free block of count descriptors, or a negative value when none
  // fits. The set constructor checks for that negative value.
  return ranges.allocate(count);
}

void D3D12DescriptorHeapAllocator::free(uint32_t first, uint32_t count)
{
  ranges.free(first, count);
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(uint32_t index) const
{
  // The handle is the heap start plus index times the stride. With a 32-byte stride, index 3 is
  // cpuStart + 96.
  return {cpuStart.ptr + SIZE_T(index) * handleIncrement};
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(uint32_t index) const
{
  // Uses the same offset as the CPU handle. It has meaning only for shader-visible heaps, where
  // gpuStart was set.
  return {gpuStart.ptr + UINT64(index) * handleIncrement};
}

D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* device, const RenderDescriptorSetDesc& desc) : device(device)
{
  // A refused set has no slots, so its setters write nothing.
  if (!RenderDescriptorRangesWithoutInputAttachments(desc))
  {
    return;
  }
  // The slot table assigns each descriptor index a heap kind, a range type and a position within
  // its kind's block.
  slots.build(desc);
  if (slots.viewCount() > 0)
  {
    // All view descriptors of the set share one contiguous block. Slot positions are offsets from
    // viewFirst.
    const int32_t first = device->viewHeapAllocator->allocate(slots.viewCount());
    if (first < 0)
    {
      // A set without its ranges writes nothing (the setters find no slot), so it never touches other sets.
      PrintDescriptorHeapFull();
      // The sampler slots are dropped too, because the constructor returns before it reserves any
      // sampler block.
      slots.dropHeap(DescriptorHeapKind::VIEW);
      slots.dropHeap(DescriptorHeapKind::SAMPLER);
      return;
    }
    viewFirst = uint32_t(first);
  }
  if (slots.samplerCount() > 0)
  {
    const int32_t first = device->samplerHeapAllocator->allocate(slots.samplerCount());
    if (first < 0)
    {
      PrintDescriptorHeapFull();
      // A full sampler heap drops only the sampler slots. The view block already reserved stays in
      // use.
      slots.dropHeap(DescriptorHeapKind::SAMPLER);
      return;
    }
    samplerFirst = uint32_t(first);
  }
}

D3D12DescriptorSet::~D3D12DescriptorSet()
{
  // Each block goes back to the allocator it came from, using the same first index and count.
  if (slots.viewCount() > 0)
  {
    device->viewHeapAllocator->free(viewFirst, slots.viewCount());
  }
  if (slots.samplerCount() > 0)
  {
    device->samplerHeapAllocator->free(samplerFirst, slots.samplerCount());
  }
}

bool D3D12DescriptorSet::viewHandle(uint32_t index, RenderDescriptorRangeType& type,
                                    D3D12_CPU_DESCRIPTOR_HANDLE& handle) const
{
  // Returns false for an index outside the set or for a sampler slot. With viewFirst 40 and
  // position 2, the handle is heap entry 42.
  const auto slot = slots.slot(index);
  if (!slot || slot->heap != DescriptorHeapKind::VIEW)
  {
    return false;
  }
  type = slot->type;
  handle = device->viewHeapAllocator->getCPUHandleAt(viewFirst + slot->position);
  return true;
}

void D3D12DescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                   const RenderBufferStructuredView* bufferStructuredView,
                                   const RenderBufferFormattedView* bufferFormattedView)
{
  const auto* d3dBuffer = static_cast<const D3D12Buffer*>(buffer);
  // A missing buffer or one with no resource leaves the descriptor as it was. Use setEmpty to
  // write a null view.
  if (d3dBuffer == nullptr || d3dBuffer->resource == nullptr)
  {
    return;
  }
  RenderDescriptorRangeType type;
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  if (!viewHandle(descriptorIndex, type, handle))
  {
    return;
  }
  // A size of 0 means the whole buffer.
  const uint64_t size = bufferSize != 0 ? bufferSize : d3dBuffer->desc.size;
  ID3D12Resource* resource = d3dBuffer->resource;
  const auto* formattedView = static_cast<const D3D12BufferFormattedView*>(bufferFormattedView);
  // Without a formatted view the format stays UNKNOWN. Without a structured view, stride and first
  // element are 0.
  const RenderFormat format = formattedView != nullptr ? formattedView->format : RenderFormat::UNKNOWN;
  const uint32_t stride = bufferStructuredView != nullptr ? bufferStructuredView->structureByteStride : 0;
  const uint32_t firstElement = bufferStructuredView != nullptr ? bufferStructuredView->firstElement : 0;

  D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
  srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
  srv.Shader4ComponentMapping = IdentityComponentMapping;
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  switch (type)
  {
  case RenderDescriptorRangeType::CONSTANT_BUFFER:
  {
    D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
    cbv.BufferLocation = resource->GetGPUVirtualAddress();
    // Constant-buffer views must be a multiple of 256 bytes, so the size is rounded up. 100 bytes
    // becomes 256, and 300 becomes 512.
    cbv.SizeInBytes = UINT((size + 255) / 256 * 256);
    device->d3d->CreateConstantBufferView(&cbv, handle);
    break;
  }
  case RenderDescriptorRangeType::FORMATTED_BUFFER:
    srv.Format = toDXGI(format);
    // The element count is the byte size divided by the format's size, rounded down. 1024 bytes of
    // a 16-byte format gives 64 elements.
    srv.Buffer.NumElements = UINT(size / RenderFormatSize(format));
    device->d3d->CreateShaderResourceView(resource, &srv, handle);
    break;
  case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    uav.Format = toDXGI(format);
    uav.Buffer.NumElements = UINT(size / RenderFormatSize(format));
    device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
    break;
  case RenderDescriptorRangeType::STRUCTURED_BUFFER:
  case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    if (stride == 0)
    {
      return; // no element size: nothing sound to write
    }
    if (type == RenderDescriptorRangeType::STRUCTURED_BUFFER)
    {
      srv.Buffer.FirstElement = firstElement;
      // The element count comes from the full size, rounded down. 1000 bytes with a 16-byte stride
      // gives 62 elements.
      srv.Buffer.NumElements = UINT(size / stride);
      srv.Buffer.StructureByteStride = stride;
      device->d3d->CreateShaderResourceView(resource, &srv, handle);
    }
    else
    {
      uav.Buffer.FirstElement = firstElement;
      uav.Buffer.NumElements = UINT(size / stride);
      uav.Buffer.StructureByteStride = stride;
      device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
    }
    break;
  case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    srv.Format = DXGI_FORMAT_R32_TYPELESS;
    // Raw views must use R32_TYPELESS with the RAW flag and count 4-byte words. 1024 bytes gives
    // 256 elements.
    srv.Buffer.NumElements = UINT(size / 4);
    srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
    device->d3d->CreateShaderResourceView(resource, &srv, handle);
    break;
  case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
    uav.Format = DXGI_FORMAT_R32_TYPELESS;
    uav.Buffer.NumElements = UINT(size / 4);
    uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
    device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
    break;
  // Texture and other range types are not written by this setter.
  default:
    break;
  }
}

void D3D12DescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout,
                                    const RenderTextureView* textureView)
{
  RenderDescriptorRangeType type;
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  // The layout argument is not used, because Direct3D 12 views do not depend on it.
  if (!viewHandle(descriptorIndex, type, handle))
  {
    return;
  }
  const auto* d3dTexture = static_cast<const D3D12Texture*>(texture);
  const auto* view = static_cast<const D3D12TextureView*>(textureView);
  ID3D12Resource* resource = d3dTexture != nullptr ? d3dTexture->resource : nullptr;

  if (type == RenderDescriptorRangeType::TEXTURE)
  {
    // A missing texture gets a null 2D view instead of being skipped, so a shader reading the slot
    // sees zeros rather than an old descriptor.
    if (resource == nullptr)
    {
      D3D12_SHADER_RESOURCE_VIEW_DESC nullView = {};
      nullView.Format = DXGI_FORMAT_R32_FLOAT;
      nullView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
      nullView.Shader4ComponentMapping = IdentityComponentMapping;
      device->d3d->CreateShaderResourceView(nullptr, &nullView, handle);
      return;
    }
    if (view == nullptr)
    {
      // Without a view description, the platform builds the resource's default view over all of
      // its mips and layers.
      device->d3d->CreateShaderResourceView(resource, nullptr, handle);
      return;
    }
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = view->format;
    srv.Shader4ComponentMapping = view->shader4ComponentMapping;
    const uint32_t layers = view->arraySize;
    // The dimension is chosen from the view's dimension, its layer count and the texture's sample
    // count, so the same view can become an array or multisampled form.
    srv.ViewDimension = static_cast<D3D12_SRV_DIMENSION>(
        ShaderResourceViewDimension(view->dimension, layers, d3dTexture->desc.multisampling.sampleCount));
    switch (srv.ViewDimension)
    {
    case D3D12_SRV_DIMENSION_TEXTURE1D:
      srv.Texture1D = {view->mipSlice, view->mipLevels, 0.0f};
      break;
    case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
      srv.Texture1DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, layers, 0.0f};
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2D:
      srv.Texture2D = {view->mipSlice, view->mipLevels, 0, 0.0f};
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
      srv.Texture2DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, layers, 0, 0.0f};
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DMS:
      // A multisampled 2D view has no fields to fill.
      break;
    case D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY:
      srv.Texture2DMSArray = {view->arrayIndex, layers};
      break;
    case D3D12_SRV_DIMENSION_TEXTURE3D:
      srv.Texture3D = {view->mipSlice, view->mipLevels, 0.0f};
      break;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
      srv.TextureCube = {view->mipSlice, view->mipLevels, 0.0f};
      break;
    case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
      // Cube arrays count whole cubes, so the layer count is divided by 6. Twelve layers gives 2
      // cubes.
      srv.TextureCubeArray = {view->mipSlice, view->mipLevels, view->arrayIndex, layers / 6, 0.0f};
      break;
    // A dimension with no case here writes nothing, and the slot keeps its previous descriptor.
    default:
      return;
    }
    device->d3d->CreateShaderResourceView(resource, &srv, handle);
  }
  else if (type == RenderDescriptorRangeType::READ_WRITE_TEXTURE)
  {
    if (resource == nullptr)
    {
      // Unlike a read-only texture, a missing texture here writes nothing. setEmpty writes the
      // null unordered-access view instead.
      return;
    }
    if (view == nullptr)
    {
      device->d3d->CreateUnorderedAccessView(resource, nullptr, nullptr, handle);
      return;
    }
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
    uav.Format = view->format;
    const uint32_t layers = view->arraySize;
    // The UAV dimension ignores the sample count, so there are no multisampled forms here.
    uav.ViewDimension = static_cast<D3D12_UAV_DIMENSION>(UnorderedAccessViewDimension(view->dimension, layers));
    switch (uav.ViewDimension)
    {
    case D3D12_UAV_DIMENSION_TEXTURE1D:
      uav.Texture1D = {view->mipSlice};
      break;
    case D3D12_UAV_DIMENSION_TEXTURE1DARRAY:
      uav.Texture1DArray = {view->mipSlice, view->arrayIndex, layers};
      break;
    case D3D12_UAV_DIMENSION_TEXTURE2D:
      uav.Texture2D = {view->mipSlice, 0};
      break;
    case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
      uav.Texture2DArray = {view->mipSlice, view->arrayIndex, layers, 0};
      break;
    case D3D12_UAV_DIMENSION_TEXTURE3D:
      // Every depth slice of the mip level.
      uav.Texture3D = {view->mipSlice, 0, UINT(-1)};
      break;
    default:
      return;
    }
    device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
  }
}

void D3D12DescriptorSet::setEmpty(uint32_t descriptorIndex)
{
  RenderDescriptorRangeType type;
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  if (!viewHandle(descriptorIndex, type, handle))
  {
    return;
  }
  // Each view range type gets a null descriptor of its own kind. Sampler slots never get here,
  // because viewHandle rejects them.
  switch (type)
  {
  case RenderDescriptorRangeType::CONSTANT_BUFFER:
  {
    // A zeroed description has a buffer location of 0, which the platform takes as a null
    // constant-buffer view.
    const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
    device->d3d->CreateConstantBufferView(&cbv, handle);
    break;
  }
  case RenderDescriptorRangeType::TEXTURE:
  case RenderDescriptorRangeType::FORMATTED_BUFFER:
  case RenderDescriptorRangeType::STRUCTURED_BUFFER:
  case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
  {
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = DXGI_FORMAT_R32_FLOAT;
    srv.ViewDimension =
        type == RenderDescriptorRangeType::TEXTURE ? D3D12_SRV_DIMENSION_TEXTURE2D : D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = IdentityComponentMapping;
    // A null resource with a full description makes a null view, which reads as zeros.
    device->d3d->CreateShaderResourceView(nullptr, &srv, handle);
    break;
  }
  case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
  case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
  case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
  case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
  {
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
    uav.Format = DXGI_FORMAT_R32_FLOAT;
    uav.ViewDimension = type == RenderDescriptorRangeType::READ_WRITE_TEXTURE ? D3D12_UAV_DIMENSION_TEXTURE2D
                                                                              : D3D12_UAV_DIMENSION_BUFFER;
    device->d3d->CreateUnorderedAccessView(nullptr, nullptr, &uav, handle);
    break;
  }
  default:
    break;
  }
}

void D3D12DescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler)
{
  if (sampler == nullptr)
  {
    return;
  }
  // Only sampler slots are accepted. Their positions are offsets from samplerFirst in the device's
  // sampler heap.
  const auto slot = slots.slot(descriptorIndex);
  if (!slot || slot->heap != DescriptorHeapKind::SAMPLER)
  {
    return;
  }
  const auto* d3dSampler = static_cast<const D3D12Sampler*>(sampler);
  // The sampler's stored description is written into the heap entry, so later changes to the
  // sampler object do not reach this slot.
  device->d3d->CreateSampler(&d3dSampler->samplerDesc,
                             device->samplerHeapAllocator->getCPUHandleAt(samplerFirst + slot->position));
}

void D3D12DescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                  const RenderAccelerationStructure* accelerationStructure)
{
  const auto* structure = static_cast<const D3D12AccelerationStructure*>(accelerationStructure);
  RenderDescriptorRangeType type;
  D3D12_CPU_DESCRIPTOR_HANDLE handle;
  if (structure == nullptr || !viewHandle(descriptorIndex, type, handle))
  {
    return;
  }
  D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
  srv.Format = DXGI_FORMAT_UNKNOWN;
  srv.ViewDimension = D3D12SrvDimensionRaytracingAccelerationStructure;
  srv.Shader4ComponentMapping = IdentityComponentMapping;
  // The structure's location sits where a buffer view keeps its first element.
  srv.Buffer.FirstElement = structure->address();
  // Acceleration-structure views must be made with a null resource, because the location in the
  // description identifies the structure.
  device->d3d->CreateShaderResourceView(nullptr, &srv, handle);
}

namespace
{

// The root-signature builder's lists, refilled by each build on the thread; the API structures point into each other.
struct RootSignatureScratch
{
  std::vector<D3D12_DESCRIPTOR_RANGE> viewRanges;
  std::vector<D3D12_DESCRIPTOR_RANGE> samplerRanges;
  std::vector<D3D12_ROOT_PARAMETER> parameters;
  std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
};

// Each thread reuses its own scratch arrays and layout across builds. The serialized blob is a
// separate copy, so refilling them on a later build does not affect earlier results.
thread_local RootSignatureScratch s_rootScratch;
thread_local RootParameterLayout s_rootLayout;

// The target is resized to match the source and filled field by field. The range type is cast
// directly, which the compile-time checks in the common helpers allow.
void FillRanges(const std::vector<RootDescriptorRange>& source, std::vector<D3D12_DESCRIPTOR_RANGE>& target)
{
  target.resize(source.size());
  for (size_t i = 0; i < source.size(); i++)
  {
    const RootDescriptorRange& range = source[i];
    target[i] = {static_cast<D3D12_DESCRIPTOR_RANGE_TYPE>(range.type), range.count, range.baseRegister,
                 range.registerSpace, range.offsetInTable};
  }
}

} // namespace

ID3DBlob* SerializeRootSignature(const RootParameterLayout& layout)
{
  RootSignatureScratch& scratch = s_rootScratch;
  // The tables point into these arrays, so they are sized completely before any table is made.
  FillRanges(layout.viewRanges, scratch.viewRanges);
  FillRanges(layout.samplerRanges, scratch.samplerRanges);
  scratch.parameters.resize(layout.parameters.size());
  for (size_t i = 0; i < layout.parameters.size(); i++)
  {
    const RootParameter& source = layout.parameters[i];
    D3D12_ROOT_PARAMETER& parameter = scratch.parameters[i];
    parameter = {};
    parameter.ParameterType = static_cast<D3D12_ROOT_PARAMETER_TYPE>(source.type);
    // Every root parameter is visible to all shader stages.
    parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    switch (source.type)
    {
    case RootParameterType::DESCRIPTOR_TABLE:
    {
      // A table's ranges are a slice of the view or sampler array. firstRange 3 with rangeCount 2
      // points at entries 3 and 4.
      const std::vector<D3D12_DESCRIPTOR_RANGE>& ranges =
          source.samplerTable ? scratch.samplerRanges : scratch.viewRanges;
      parameter.DescriptorTable.NumDescriptorRanges = source.rangeCount;
      parameter.DescriptorTable.pDescriptorRanges = ranges.data() + source.firstRange;
      break;
    }
    case RootParameterType::CONSTANTS_32BIT:
      parameter.Constants = {source.shaderRegister, source.registerSpace, source.valueCount};
      break;
    default:
      // Root constant-buffer, shader-resource and unordered-access descriptors all share this
      // register and space form.
      parameter.Descriptor = {source.shaderRegister, source.registerSpace};
      break;
    }
  }
  scratch.staticSamplers.clear();
  for (const RootStaticSampler& source : layout.staticSamplers)
  {
    const auto* sampler = static_cast<const D3D12Sampler*>(source.sampler);
    if (sampler == nullptr)
    {
      // Null samplers are skipped, so fewer static samplers can be serialized than the layout
      // lists.
      continue;
    }
    const D3D12_SAMPLER_DESC& samplerDesc = sampler->samplerDesc;
    D3D12_STATIC_SAMPLER_DESC staticSampler = {};
    staticSampler.Filter = samplerDesc.Filter;
    staticSampler.AddressU = samplerDesc.AddressU;
    staticSampler.AddressV = samplerDesc.AddressV;
    staticSampler.AddressW = samplerDesc.AddressW;
    staticSampler.MipLODBias = samplerDesc.MipLODBias;
    staticSampler.MaxAnisotropy = samplerDesc.MaxAnisotropy;
    staticSampler.ComparisonFunc = samplerDesc.ComparisonFunc;
    // Static samplers take a fixed border-colour choice instead of the sampler's colour values.
    // The sampler's borderColor is converted to that choice.
    staticSampler.BorderColor = static_cast<D3D12_STATIC_BORDER_COLOR>(StaticBorderColorValue(sampler->borderColor));
    staticSampler.MinLOD = samplerDesc.MinLOD;
    staticSampler.MaxLOD = samplerDesc.MaxLOD;
    staticSampler.ShaderRegister = source.shaderRegister;
    staticSampler.RegisterSpace = source.registerSpace;
    staticSampler.ShaderVisibility =
        static_cast<D3D12_SHADER_VISIBILITY>(StaticSamplerVisibility(sampler->shaderVisibility));
    scratch.staticSamplers.push_back(staticSampler);
  }

  D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
  rootDesc.NumParameters = UINT(scratch.parameters.size());
  // An empty list passes a null pointer with a count of 0.
  rootDesc.pParameters = scratch.parameters.empty() ? nullptr : scratch.parameters.data();
  rootDesc.NumStaticSamplers = UINT(scratch.staticSamplers.size());
  rootDesc.pStaticSamplers = scratch.staticSamplers.empty() ? nullptr : scratch.staticSamplers.data();
  // The layout's flags are passed through unchanged as the platform's flag bits.
  rootDesc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(layout.flags);

  ID3DBlob* signature = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT result = D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, &signature, &errors);
  if (FAILED(result))
  {
    if (errors != nullptr)
    {
      // The error text is printed with its buffer length, because it is not relied on to end in a
      // terminator.
      std::fprintf(stderr, "%.*s\n", int(errors->GetBufferSize()),
                   static_cast<const char*>(errors->GetBufferPointer()));
    }
    else
    {
      PrintD3D12Failure("D3D12SerializeRootSignature", result);
    }
    ReleaseCom(errors);
    ReleaseCom(signature);
    return nullptr;
  }
  ReleaseCom(errors);
  // The caller owns the returned blob and must release it, as the pipeline layout does after
  // creating its root signature.
  return signature;
}

D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* device, const RenderPipelineLayoutDesc& desc) : device(device)
{
  for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++)
  {
    // If any set is refused, the layout is abandoned with no root signature and no copied indices.
    if (!RenderDescriptorRangesWithoutInputAttachments(desc.descriptorSetDescs[i]))
    {
      return;
    }
  }
  // The thread-local layout is rebuilt from desc, and everything needed later is copied into
  // members before the next build reuses it.
  RootParameterLayout& layout = s_rootLayout;
  layout.build(desc);

  if (desc.pushConstantRanges != nullptr)
  {
    // Null push-constant ranges leave the list empty, whatever the count says.
    pushConstantRanges.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
  }
  setViewRootIndices = layout.setViewTableIndex;
  setSamplerRootIndices = layout.setSamplerTableIndex;
  rootDescriptors = layout.rootDescriptors;
  // There is one view-table index per descriptor set, so its length gives the set count.
  setCount = uint32_t(layout.setViewTableIndex.size());
  rootCount = uint32_t(layout.parameters.size());

  ID3DBlob* signature = SerializeRootSignature(layout);
  if (signature == nullptr)
  {
    return;
  }
  const HRESULT result =
      device->d3d->CreateRootSignature(0, signature->GetBufferPointer(), signature->GetBufferSize(),
                                       __uuidof(ID3D12RootSignature), reinterpret_cast<void**>(&rootSignature));
  // The blob is released as soon as CreateRootSignature returns, whether or not it succeeded.
  signature->Release();
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateRootSignature", result);
    // A failed creation leaves rootSignature null. The indices copied above still describe the
    // layout.
    rootSignature = nullptr;
  }
}

D3D12PipelineLayout::~D3D12PipelineLayout()
{
  ReleaseCom(rootSignature);
}

D3D12Shader::D3D12Shader(D3D12Device* device, const void* data, uint64_t size, const char* entryPointName,
                         RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format)
{
  // Null data or a zero size leaves the bytes empty.
  if (data != nullptr && size > 0)
  {
    bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  }
}

// Names are ignored for these shaders.
void D3D12Shader::setName(const char*) {}

D3D12_SHADER_BYTECODE D3D12Shader::bytecode() const
{
  // Shaders in any format other than DXIL give empty bytecode, a null pointer with a size of 0.
  if (!isDXIL())
  {
    return {nullptr, 0};
  }
  return {bytes.data(), bytes.size()};
}

} // namespace easel
