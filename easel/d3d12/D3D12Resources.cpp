/*
 * Builds the Direct3D 12 objects behind the neutral buffer, texture, view, sampler, pool, query
 * pool and acceleration-structure types. Buffers and textures get their memory from the device's
 * allocator, committed or in a D3D12Pool, with the heap type taken from the desc. A failed
 * creation is printed and leaves resource null, which map, unmap, setName and getDeviceAddress
 * then tolerate. Views and acceleration structures only record pointers into an existing buffer or
 * texture and own nothing. A query pool pairs a timestamp heap with a readback buffer, which
 * queryResults copies out and turns into nanoseconds.
 */
#include "easel/d3d12/D3D12Resources.h"

#include "easel/RenderCommon.h"
#include "easel/ResourceEncodings.h"
#include "easel/ResourceStateTables.h"
#include "easel/d3d12/D3D12Device.h"

#include <cstring>

namespace easel
{

namespace
{

// A null pool puts no pool in the allocation desc; otherwise the allocation targets that pool's
// D3D12MemoryPool.
D3D12AllocationDesc AllocationDescFor(bool committed, RenderHeapType heapType, D3D12Pool* pool)
{
  D3D12AllocationDesc allocationDesc;
  allocationDesc.committed = committed;
  allocationDesc.heapType = static_cast<D3D12_HEAP_TYPE>(HeapTypeValue(heapType));
  allocationDesc.pool = pool != nullptr ? pool->d3d.get() : nullptr;
  return allocationDesc;
}

// Skips null objects, which a failed creation leaves behind, and converts the UTF-8 name to UTF-16
// because SetName takes a wide string.
void SetObjectName(ID3D12Object* object, const char* name)
{
  if (object != nullptr)
  {
    object->SetName(Utf8ToUtf16(name).c_str());
  }
}

} // namespace

D3D12Buffer::D3D12Buffer(D3D12Device* device, D3D12Pool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc)
{
  D3D12_RESOURCE_DESC resourceDesc = {};
  resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // The width comes from BufferResourceWidth, not straight from desc.size; a buffer is row-major
  // with no format and a single sample, as Direct3D 12 requires of buffers.
  resourceDesc.Width = BufferResourceWidth(desc);
  resourceDesc.Height = 1;
  resourceDesc.DepthOrArraySize = 1;
  resourceDesc.MipLevels = 1;
  resourceDesc.Format = DXGI_FORMAT_UNKNOWN;
  resourceDesc.SampleDesc = {1, 0};
  resourceDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  resourceDesc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(BufferResourceFlags(desc.flags));
  // Set before creation because the same value is passed as the initial state, so the member
  // matches the resource's real state from the start.
  resourceStates = static_cast<D3D12_RESOURCE_STATES>(InitialBufferState(desc));

  const HRESULT result =
      device->allocator->createResource(AllocationDescFor(desc.committed, desc.heapType, pool), resourceDesc,
                                        resourceStates, nullptr, allocation, &resource);
  // The object still exists after a failure, with resource null, so every use has to check it.
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateResource", result);
    resource = nullptr;
  }
}

D3D12Buffer::~D3D12Buffer()
{
  // The resource reference is dropped before its allocation is freed; with no allocation, nothing
  // is released here.
  if (allocation != nullptr)
  {
    ReleaseCom(resource);
    allocation.reset();
  }
}

void* D3D12Buffer::map(uint32_t subresource, const RenderRange* readRange)
{
  if (resource == nullptr)
  {
    return nullptr;
  }
  // A null readRange is passed on as null, letting the CPU read the whole subresource; a range
  // such as {0, 256} says only the first 256 bytes will be read, and begin equal to end says none.
  D3D12_RANGE range = {};
  if (readRange != nullptr)
  {
    range = {SIZE_T(readRange->begin), SIZE_T(readRange->end)};
  }
  void* data = nullptr;
  // A failed Map also yields null, the same as a missing resource.
  if (FAILED(resource->Map(subresource, readRange != nullptr ? &range : nullptr, &data)))
  {
    return nullptr;
  }
  return data;
}

void D3D12Buffer::unmap(uint32_t subresource, const RenderRange* writtenRange)
{
  if (resource == nullptr)
  {
    return;
  }
  D3D12_RANGE range = {};
  if (writtenRange != nullptr)
  {
    range = {SIZE_T(writtenRange->begin), SIZE_T(writtenRange->end)};
  }
  // A null writtenRange tells the runtime the whole subresource may have been written.
  resource->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format)
{
  // The view keeps a raw pointer to this buffer and so must not outlive it.
  return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const char* name)
{
  SetObjectName(resource, name);
}

uint64_t D3D12Buffer::getDeviceAddress() const
{
  // Returns 0 when creation failed.
  return resource != nullptr ? resource->GetGPUVirtualAddress() : 0;
}

D3D12Texture::D3D12Texture(D3D12Device* device, const RenderTextureDesc& desc) : device(device), desc(desc)
{
  // The pointer is dropped because the data it points to is not kept.
  this->desc.optimizedClearValue = nullptr;
}

D3D12Texture::D3D12Texture(D3D12Device* device, D3D12Pool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), desc(desc)
{
  // The clear value is read during creation only.
  this->desc.optimizedClearValue = nullptr;

  D3D12_RESOURCE_DESC resourceDesc = {};
  resourceDesc.Dimension = static_cast<D3D12_RESOURCE_DIMENSION>(TextureResourceDimension(desc.dimension));
  resourceDesc.Alignment = 0;
  resourceDesc.Width = desc.width;
  resourceDesc.Height = desc.height;
  resourceDesc.DepthOrArraySize = TextureDepthOrArraySize(desc);
  // The mip count is narrowed to 16 bits.
  resourceDesc.MipLevels = UINT16(desc.mipLevels);
  resourceDesc.Format = toDXGI(desc.format);
  // Sample quality is always 0; only the count comes from the desc.
  resourceDesc.SampleDesc = {desc.multisampling.sampleCount, 0};
  // ROW_MAJOR is only used when asked for; otherwise UNKNOWN lets the driver choose its own
  // layout.
  resourceDesc.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                                                                                       : D3D12_TEXTURE_LAYOUT_UNKNOWN;
  resourceDesc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(TextureResourceFlags(desc.flags));

  D3D12_CLEAR_VALUE clearValue = {};
  // Inside this body desc names the parameter, not the member, so desc.optimizedClearValue still
  // holds the caller's pointer here even though the member copy was nulled above.
  if (desc.optimizedClearValue != nullptr)
  {
    clearValue.Format = toDXGI(desc.optimizedClearValue->format);
    static_assert(sizeof(clearValue.Color) == sizeof(RenderColor));
    // The static_assert makes the four-float Color array and RenderColor the same size, so the
    // copy moves the whole color and nothing past it.
    std::memcpy(clearValue.Color, &desc.optimizedClearValue->color, sizeof(clearValue.Color));
  }

  // Textures always use the DEFAULT heap type and start in the COMMON state, which matches the
  // member's default resourceStates.
  const HRESULT result = device->allocator->createResource(
      AllocationDescFor(desc.committed, RenderHeapType::DEFAULT, pool), resourceDesc, D3D12_RESOURCE_STATE_COMMON,
      desc.optimizedClearValue != nullptr ? &clearValue : nullptr, allocation, &resource);
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateResource", result);
    resource = nullptr;
  }
}

D3D12Texture::~D3D12Texture()
{
  if (allocation != nullptr)
  {
    ReleaseCom(resource);
    allocation.reset();
  }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc& viewDesc)
{
  return std::make_unique<D3D12TextureView>(this, viewDesc);
}

void D3D12Texture::setName(const char* name)
{
  SetObjectName(resource, name);
}

D3D12TextureView::D3D12TextureView(D3D12Texture* texture, const RenderTextureViewDesc& desc)
    : texture(texture), desc(desc), dimension(desc.dimension)
{
  format = static_cast<DXGI_FORMAT>(ShaderViewDXGIFormat(desc.format));
  // The view's mip and array range is resolved against the texture's own desc, then kept as
  // separate starting indices and counts.
  const RenderSubresourceRange range = RenderTextureViewRange(texture->desc, desc);
  mipSlice = range.baseMipLevel;
  mipLevels = range.mipLevelCount;
  arrayIndex = range.baseArrayLayer;
  arraySize = range.arrayLayerCount;
  shader4ComponentMapping = EncodeComponentMapping(desc.componentMapping);
}

D3D12Sampler::D3D12Sampler(D3D12Device* device, const RenderSamplerDesc& desc)
    : device(device), borderColor(desc.borderColor), shaderVisibility(desc.shaderVisibility)
{
  // One encoding step gives every field; the border color is copied as the encoding's four values.
  const SamplerEncoding encoding = EncodeSampler(desc);
  samplerDesc.Filter = static_cast<D3D12_FILTER>(encoding.filter);
  samplerDesc.AddressU = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(encoding.addressU);
  samplerDesc.AddressV = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(encoding.addressV);
  samplerDesc.AddressW = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(encoding.addressW);
  samplerDesc.MipLODBias = encoding.mipLODBias;
  samplerDesc.MaxAnisotropy = encoding.maxAnisotropy;
  samplerDesc.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(encoding.comparisonFunc);
  std::memcpy(samplerDesc.BorderColor, encoding.borderColor, sizeof(samplerDesc.BorderColor));
  samplerDesc.MinLOD = encoding.minLOD;
  samplerDesc.MaxLOD = encoding.maxLOD;
}

D3D12Pool::D3D12Pool(D3D12Device* device, const RenderPoolDesc& desc, bool gpuUploadHeapFallback)
    : device(device), desc(desc)
{
  D3D12MemoryPoolDesc poolDesc;
  poolDesc.linear = desc.useLinearAlgorithm;
  poolDesc.heapProperties.Type = static_cast<D3D12_HEAP_TYPE>(HeapTypeValue(desc.heapType));
  // With the fallback, the heap properties are replaced whole by a custom heap modelled on the
  // upload heap, overwriting the Type set just above.
  if (gpuUploadHeapFallback && desc.heapType == RenderHeapType::GPU_UPLOAD)
  {
    // Unified memory: a custom heap with the upload heap's CPU page property and memory pool.
    poolDesc.heapProperties = device->d3d->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_UPLOAD);
  }
  // Denying both kinds of texture leaves only buffers able to go into this pool's heaps.
  poolDesc.heapFlags =
      desc.allowOnlyBuffers
          ? D3D12_HEAP_FLAGS(D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES | D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES)
          : D3D12_HEAP_FLAG_NONE;
  poolDesc.minBlockCount = desc.minBlockCount;
  poolDesc.maxBlockCount = desc.maxBlockCount;
  const HRESULT result = device->allocator->createPool(poolDesc, d3d);
  // A failed pool is only reported; createBuffer and createTexture still hand this pool to new
  // resources.
  if (FAILED(result))
  {
    PrintD3D12Failure("CreatePool", result);
  }
}

D3D12Pool::~D3D12Pool() = default;

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc& bufferDesc)
{
  // Each resource made here records this pool's pointer.
  return std::make_unique<D3D12Buffer>(device, this, bufferDesc);
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc& textureDesc)
{
  return std::make_unique<D3D12Texture>(device, this, textureDesc);
}

D3D12QueryPool::D3D12QueryPool(D3D12Device* device, uint32_t queryCount) : device(device)
{
  D3D12_QUERY_HEAP_DESC heapDesc = {};
  heapDesc.Type = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
  heapDesc.Count = queryCount;
  const HRESULT result =
      device->d3d->CreateQueryHeap(&heapDesc, __uuidof(ID3D12QueryHeap), reinterpret_cast<void**>(&d3d));
  if (FAILED(result))
  {
    PrintD3D12Failure("CreateQueryHeap", result);
    d3d = nullptr;
    // Leaving early keeps readbackBuffer null and results empty, so queryResults does nothing and
    // getCount returns 0.
    return;
  }
  RenderBufferDesc readbackDesc;
  // Each timestamp is a 64-bit value, so the buffer holds 8 bytes per query: 16 queries need 128
  // bytes.
  readbackDesc.size = uint64_t(queryCount) * 8;
  readbackDesc.heapType = RenderHeapType::READBACK;
  readbackBuffer = device->createBuffer(readbackDesc);
  results.assign(queryCount, 0);
}

D3D12QueryPool::~D3D12QueryPool()
{
  ReleaseCom(d3d);
}

void D3D12QueryPool::queryResults()
{
  if (readbackBuffer == nullptr || results.empty())
  {
    return;
  }
  // The whole buffer may be read, so no read range is given.
  const void* data = readbackBuffer->map(0, nullptr);
  if (data == nullptr)
  {
    return;
  }
  // Each call overwrites results with raw ticks before converting them, so calling queryResults
  // twice does not convert anything twice.
  std::memcpy(results.data(), data, results.size() * sizeof(uint64_t));
  readbackBuffer->unmap(0, nullptr);
  for (uint64_t& value : results)
  {
    // Converted in place, using the device's timestamp frequency.
    value = TimestampNanoseconds(value, device->timestampFrequency);
  }
}

const uint64_t* D3D12QueryPool::getResults() const
{
  // Points at getCount values, which queryResults overwrites in place.
  return results.data();
}

uint32_t D3D12QueryPool::getCount() const
{
  return uint32_t(results.size());
}

// Allocates nothing: it names a region of size bytes at offset inside desc.buffer, which is taken
// to be a D3D12Buffer.
D3D12AccelerationStructure::D3D12AccelerationStructure(D3D12Device* device, const RenderAccelerationStructureDesc& desc)
    : device(device), buffer(static_cast<const D3D12Buffer*>(desc.buffer.ref)), offset(desc.buffer.offset),
      size(desc.size), type(desc.type)
{
}

D3D12_GPU_VIRTUAL_ADDRESS D3D12AccelerationStructure::address() const
{
  // A null buffer gives the offset alone; a buffer at 0x10000 with offset 256 gives 0x10100.
  return (buffer != nullptr ? buffer->getDeviceAddress() : 0) + offset;
}

} // namespace easel
