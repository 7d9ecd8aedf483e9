/*
 * Selects a Direct3D 12 adapter and device, derives the renderer's capability flags from feature
 * queries, and owns the descriptor heaps, memory allocator and optional upload pool. The
 * constructor enumerates DXGI adapters, passes each usable candidate to an AdapterChoice that
 * accepts or rejects it, and keeps the last one accepted. Heaps and pools are built only if a
 * device was obtained. Every create method hands this device to the new object. The
 * acceleration-structure methods size builds through the ray-tracing prebuild query, and
 * setShaderBindingTableInfo writes shader identifiers plus descriptor-table root arguments into
 * each record.
 */
#include "easel/d3d12/D3D12Device.h"

#include "easel/AdapterChoice.h"
#include "easel/RenderCommon.h"
#include "easel/RenderRaytracing.h"
#include "easel/d3d12/D3D12CommandList.h"
#include "easel/d3d12/D3D12CommandQueue.h"
#include "easel/d3d12/D3D12Framebuffer.h"
#include "easel/d3d12/D3D12Interface.h"
#include "easel/d3d12/D3D12Pipeline.h"
#include "easel/d3d12/D3D12Raytracing.h"
#include "easel/d3d12/D3D12Resources.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace easel
{

// Prints the message at most once per process: test_and_set returns false only for the first
// caller, even when several threads race here.
void ReportRaytracingUnavailable()
{
  static std::atomic_flag s_reported = ATOMIC_FLAG_INIT;
  if (!s_reported.test_and_set())
  {
    std::fprintf(stderr, "Ray tracing is not supported by this Direct3D 12 device.\n");
  }
}

D3D12Device::D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface)
{
  // AdapterChoice decides from each offer's name and dedicated memory whether the candidate is
  // taken, and finished() can end enumeration early.
  AdapterChoice choice(preferredDeviceName);
  bool options2Ok = false;
  bool options5Ok = false;
  D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
  // Each adapter that passes every check and is accepted by offer replaces the previous pick, so
  // the last accepted adapter wins; every early path releases what it created so nothing leaks.
  for (UINT index = 0; !choice.finished(); index++)
  {
    IDXGIAdapter1* candidate = nullptr;
    // EnumAdapters1 fails once index passes the last adapter, which is the normal end of the loop.
    if (FAILED(renderInterface->dxgiFactory->EnumAdapters1(index, &candidate)) || candidate == nullptr)
    {
      break;
    }
    DXGI_ADAPTER_DESC1 adapterDesc = {};
    // Adapters whose flags AdapterIsUsable rejects are skipped before any device is created on
    // them.
    if (FAILED(candidate->GetDesc1(&adapterDesc)) || !AdapterIsUsable(adapterDesc.Flags))
    {
      candidate->Release();
      continue;
    }

    ID3D12Device1* candidateDevice = nullptr;
    // Feature level 11_0 is the minimum requested; an adapter that cannot create the device at
    // that level is dropped.
    if (FAILED(D3D12CreateDevice(candidate, D3D_FEATURE_LEVEL_11_0, IID_D3D12Device8,
                                 reinterpret_cast<void**>(&candidateDevice))))
    {
      candidate->Release();
      continue;
    }

    // Requests shader model 6.0; the query writes back the highest model the device supports up to
    // that value.
    D3D12_FEATURE_DATA_SHADER_MODEL shaderModelData = {D3D_SHADER_MODEL_6_0};
    const HRESULT shaderModelResult =
        candidateDevice->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModelData, sizeof(shaderModelData));
    // E_INVALIDARG is tolerated and the candidate kept, with shaderModel later read from
    // shaderModelData as the call left it; any other failure drops the adapter.
    if (FAILED(shaderModelResult) && shaderModelResult != E_INVALIDARG)
    {
      candidateDevice->Release();
      candidate->Release();
      continue;
    }

    // An option query that fails leaves its Ok flag false, and the capability flags derived from
    // it below then stay false.
    D3D12_FEATURE_DATA_D3D12_OPTIONS2 candidateOptions2 = {};
    const bool candidateOptions2Ok = SUCCEEDED(candidateDevice->CheckFeatureSupport(
        D3D12_FEATURE_D3D12_OPTIONS2, &candidateOptions2, sizeof(candidateOptions2)));
    D3D12_FEATURE_DATA_D3D12_OPTIONS5 candidateOptions5 = {};
    const bool candidateOptions5Ok = SUCCEEDED(candidateDevice->CheckFeatureSupport(
        D3D12_FEATURE_D3D12_OPTIONS5, &candidateOptions5, sizeof(candidateOptions5)));
    D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
    // UMA is true only when the architecture query succeeds and reports unified memory; it later
    // decides whether a GPU-upload pool is made.
    const bool candidateUma = SUCCEEDED(candidateDevice->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture,
                                                                             sizeof(architecture))) &&
                              architecture.UMA;

    const std::string name = Utf16ToUtf8(adapterDesc.Description);
    // offer only sees adapters that already created a device and passed the shader-model check, so
    // a rejected offer never displaces an earlier pick.
    if (!choice.offer(name, adapterDesc.DedicatedVideoMemory))
    {
      candidateDevice->Release();
      candidate->Release();
      continue;
    }

    // The earlier pick, if any, is released before its pointers are overwritten; the device takes
    // over both candidate references.
    ReleaseCom(d3d);
    ReleaseCom(adapter);
    d3d = candidateDevice;
    adapter = candidate;
    shaderModel = shaderModelData.HighestShaderModel;
    uma = candidateUma;
    options2Ok = candidateOptions2Ok;
    options2 = candidateOptions2;
    options5Ok = candidateOptions5Ok;
    options5 = candidateOptions5;
    description.name = name;
    description.vendor = adapterDesc.VendorId;
    description.dedicatedVideoMemory = adapterDesc.DedicatedVideoMemory;
    LARGE_INTEGER driverVersion = {};
    // CheckInterfaceSupport with IDXGIDevice returns the user-mode driver version in
    // driverVersion; on failure the version is recorded as 0.
    description.driverVersion = SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &driverVersion))
                                    ? uint64_t(driverVersion.QuadPart)
                                    : 0;
  }

  // No adapter qualified: the device stays invalid (isValid false), with no heaps, allocator or
  // pools, and capabilities left at their defaults.
  if (d3d == nullptr)
  {
    std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
    return;
  }

  capabilities.geometryShader = true;
  // Ray tracing needs tier 1.0 or above, while state updates need a tier strictly above 1.0; both
  // stay false when the OPTIONS5 query failed.
  capabilities.raytracing = options5Ok && options5.RaytracingTier >= D3D12_RAYTRACING_TIER_1_0;
  capabilities.raytracingStateUpdate = options5Ok && options5.RaytracingTier > D3D12_RAYTRACING_TIER_1_0;
  // resolveTextureRegion depends only on the OPTIONS2 query succeeding, while sampleLocations also
  // needs a nonzero programmable sample positions tier.
  capabilities.sampleLocations = options2Ok && options2.ProgrammableSamplePositionsTier > 0;
  capabilities.resolveTextureRegion = options2Ok;

  allocator = std::make_unique<D3D12MemoryAllocator>(d3d);

  // The two placeholder layouts, an empty global one and an empty local one, exist only on
  // ray-tracing devices.
  if (capabilities.raytracing)
  {
    rtDummyGlobalPipelineLayout = createPipelineLayout(RenderPipelineLayoutDesc{});
    RenderPipelineLayoutDesc localDesc;
    localDesc.isLocal = true;
    rtDummyLocalPipelineLayout = createPipelineLayout(localDesc);
  }

  capabilities.descriptorIndexing = true;
  capabilities.scalarBlockLayout = true;
  capabilities.bufferDeviceAddress = true;
  capabilities.samplerMirrorClampToEdge = true;
  capabilities.presentWait = true;
  capabilities.displayTiming = false;
  // HDR is preferred only when dedicated video memory is above the PreferHDRVideoMemory threshold.
  capabilities.preferHDR = description.dedicatedVideoMemory > PreferHDRVideoMemory;

  // Fixed capacities: 65536 view descriptors, 1024 samplers, and 16384 each for render-target and
  // depth-stencil views.
  viewHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  samplerHeapAllocator = std::make_unique<D3D12DescriptorHeapAllocator>(this, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  colorTargetHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  depthTargetHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

  // A GPU_UPLOAD pool is made only on UMA adapters; createBuffer routes matching buffers into it.
  if (uma)
  {
    RenderPoolDesc uploadPoolDesc;
    uploadPoolDesc.heapType = RenderHeapType::GPU_UPLOAD;
    customUploadPool = std::make_unique<D3D12Pool>(this, uploadPoolDesc, uma);
  }

  // A temporary direct queue is created just to read the timestamp frequency and is destroyed when
  // the constructor returns.
  D3D12CommandQueue queue(this, RenderCommandListType::DIRECT);
  if (queue.d3d != nullptr)
  {
    UINT64 frequency = 0;
    const HRESULT result = queue.d3d->GetTimestampFrequency(&frequency);
    // A zero frequency is treated like a failed call, so timestampFrequency keeps its default of
    // 1.
    if (SUCCEEDED(result) && frequency != 0)
    {
      timestampFrequency = frequency;
    }
    else
    {
      std::fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                   static_cast<unsigned long>(result));
    }
  }
}

D3D12Device::~D3D12Device()
{
  release();
}

// Everything built from d3d goes first, so heaps, layouts, pools and the allocator are destroyed
// before the device and adapter references are released.
void D3D12Device::release()
{
  viewHeapAllocator.reset();
  samplerHeapAllocator.reset();
  rtDummyGlobalPipelineLayout.reset();
  rtDummyLocalPipelineLayout.reset();
  colorTargetHeapAllocator.reset();
  depthTargetHeapAllocator.reset();
  customUploadPool.reset();
  allocator.reset();
  ReleaseCom(d3d);
  ReleaseCom(adapter);
}

// Each created object keeps this device; framebuffers, for one, free their heap slots through it
// in their destructor, so they must be destroyed before the device.
std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc& desc)
{
  return std::make_unique<D3D12DescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                        RenderShaderFormat format)
{
  return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc& desc)
{
  return std::make_unique<D3D12Sampler>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc& desc)
{
  return std::make_unique<D3D12ComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc)
{
  // Returns null without building anything when the description needs a capability this device
  // lacks.
  if (!RenderGraphicsPipelineSupported(desc, capabilities))
  {
    return nullptr;
  }
  return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                      const RenderPipeline* previousPipeline)
{
  return std::make_unique<D3D12RaytracingPipeline>(this, desc, previousPipeline);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type)
{
  return std::make_unique<D3D12CommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc& desc)
{
  D3D12Pool* pool = nullptr;
  // Only GPU_UPLOAD buffers on a UMA device use the custom pool; every other buffer gets a null
  // pool.
  if (desc.heapType == RenderHeapType::GPU_UPLOAD && uma && customUploadPool != nullptr)
  {
    pool = static_cast<D3D12Pool*>(customUploadPool.get());
  }
  return std::make_unique<D3D12Buffer>(this, pool, desc);
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc)
{
  // Textures always get a null pool here.
  return std::make_unique<D3D12Texture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
D3D12Device::createAccelerationStructure(const RenderAccelerationStructureDesc& desc)
{
  return std::make_unique<D3D12AccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc& desc)
{
  return std::make_unique<D3D12Pool>(this, desc, uma);
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc& desc)
{
  return std::make_unique<D3D12PipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence()
{
  return std::make_unique<D3D12CommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore()
{
  return std::make_unique<D3D12CommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc& desc)
{
  if (!RenderFramebufferSupported(desc, capabilities))
  {
    return nullptr;
  }
  return std::make_unique<D3D12Framebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount)
{
  return std::make_unique<D3D12QueryPool>(this, queryCount);
}

void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                            const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                            bool preferFastBuild, bool preferFastTrace)
{
  // On a device without ray tracing, buildInfo is left untouched and a one-time message is
  // printed.
  if (!capabilities.raytracing)
  {
    ReportRaytracingUnavailable();
    return;
  }
  // buildData holds one geometry description per mesh, e.g. 3 meshes take 3 ×
  // D3D12RaytracingGeometryDescSize bytes, and the bytes are written in place as
  // D3D12RaytracingGeometryDesc entries.
  buildInfo.buildData.resize(size_t(meshCount) * D3D12RaytracingGeometryDescSize);
  auto* geometries = reinterpret_cast<D3D12RaytracingGeometryDesc*>(buildInfo.buildData.data());
  for (uint32_t i = 0; i < meshCount; i++)
  {
    const RenderBottomLevelASMesh& mesh = meshes[i];
    D3D12RaytracingGeometryDesc& geometry = geometries[i];
    // Each entry is zeroed first so fields not set below stay zero.
    geometry = {};
    geometry.Type = 0;
    geometry.Flags = 0x2 | (mesh.isOpaque ? 0x1 : 0x0);
    geometry.Triangles.IndexFormat = toDXGI(mesh.indexFormat);
    geometry.Triangles.VertexFormat = toDXGI(mesh.vertexFormat);
    geometry.Triangles.IndexCount = mesh.indexCount;
    geometry.Triangles.VertexCount = mesh.vertexCount;
    geometry.Triangles.IndexBuffer = RenderBufferAddress(mesh.indexBuffer);
    geometry.Triangles.VertexBufferStartAddress = RenderBufferAddress(mesh.vertexBuffer);
    geometry.Triangles.VertexBufferStrideInBytes = mesh.vertexStride;
  }
  D3D12BuildRaytracingAccelerationStructureInputs inputs = {};
  inputs.Type = 1;
  inputs.Flags = RenderASBuildFlags(preferFastBuild, preferFastTrace);
  inputs.NumDescs = meshCount;
  inputs.DescsLayout = 0;
  // With zero meshes the descriptor pointer is null rather than pointing into an empty vector.
  inputs.pGeometryDescs = meshCount > 0 ? geometries : nullptr;
  D3D12RaytracingAccelerationStructurePrebuildInfo info = {};
  // The prebuild query yields the scratch and result sizes, which SetRenderASBuildSizes stores in
  // buildInfo alongside the counts and preferences.
  static_cast<D3D12RaytracingDevice*>(d3d)->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
  buildInfo.geometryCount = meshCount;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  SetRenderASBuildSizes(buildInfo, info.ScratchDataSizeInBytes, info.ResultDataMaxSizeInBytes);
}

void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                         const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                         bool preferFastBuild, bool preferFastTrace)
{
  if (!capabilities.raytracing)
  {
    ReportRaytracingUnavailable();
    return;
  }
  // Instance records are written into buildInfo before sizing; the instance address stays 0
  // because only the count and flags feed the size query here.
  WriteRenderTopLevelASInstances(buildInfo, instances, instanceCount);
  D3D12BuildRaytracingAccelerationStructureInputs inputs = {};
  inputs.Type = 0;
  inputs.Flags = RenderASBuildFlags(preferFastBuild, preferFastTrace);
  inputs.NumDescs = instanceCount;
  inputs.DescsLayout = 0;
  inputs.InstanceDescs = 0;
  D3D12RaytracingAccelerationStructurePrebuildInfo info = {};
  static_cast<D3D12RaytracingDevice*>(d3d)->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
  buildInfo.instanceCount = instanceCount;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  SetRenderASBuildSizes(buildInfo, info.ScratchDataSizeInBytes, info.ResultDataMaxSizeInBytes);
}

void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                            const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                            RenderDescriptorSet* const* descriptorSets)
{
  const auto* raytracing = static_cast<const D3D12RaytracingPipeline*>(pipeline);
  const auto* layout =
      raytracing != nullptr ? static_cast<const D3D12PipelineLayout*>(raytracing->pipelineLayout) : nullptr;
  const uint32_t rootCount = layout != nullptr ? layout->rootCount : 0;
  // Each record is the shader identifier followed by one 8-byte root argument per root parameter,
  // rounded up to 64 bytes; e.g. with a 32-byte identifier and 2 root parameters, 32 + 16 = 48
  // becomes 64, and 5 parameters give 72, which becomes 128.
  const uint32_t stride = uint32_t(AlignUp(D3D12ShaderIdentifierSize + 8 * uint64_t(rootCount), 64));
  // The table is laid out even for a null pipeline, with no root arguments, but nothing is written
  // into it then.
  LayoutRenderShaderBindingTable(tableInfo, groups, stride);
  if (raytracing == nullptr)
  {
    return;
  }

  // The same root arguments follow every identifier: the sets' first view and sampler descriptors.
  static thread_local std::vector<uint64_t> s_handles;
  // The thread-local vector keeps its capacity between calls on the same thread; assign resets
  // every root argument to 0, which is what a missing set or absent range leaves in place.
  s_handles.assign(rootCount, 0);
  // When descriptorSets is non-null it must hold at least setCount entries; null entries are
  // skipped.
  for (uint32_t j = 0; layout != nullptr && descriptorSets != nullptr && j < layout->setCount; j++)
  {
    const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSets[j]);
    if (set == nullptr)
    {
      continue;
    }
    // A set contributes its view table only if it has view descriptors and the layout gave it a
    // root index in range; the argument is the GPU handle of its first view, and samplers follow
    // the same rule.
    if (set->viewCount() > 0 && layout->setViewRootIndices[j] < rootCount)
    {
      s_handles[layout->setViewRootIndices[j]] = viewHeapAllocator->getGPUHandleAt(set->viewFirst).ptr;
    }
    if (set->samplerCount() > 0 && layout->setSamplerRootIndices[j] < rootCount)
    {
      s_handles[layout->setSamplerRootIndices[j]] = samplerHeapAllocator->getGPUHandleAt(set->samplerFirst).ptr;
    }
  }

  const std::pair<const RenderShaderBindingGroup*, const RenderShaderBindingGroupInfo*> tables[] = {
      {&groups.rayGen, &tableInfo.groups.rayGen},
      {&groups.miss, &tableInfo.groups.miss},
      {&groups.hitGroup, &tableInfo.groups.hitGroup},
      {&groups.callable, &tableInfo.groups.callable}};
  for (const auto& [group, info] : tables)
  {
    // Records are addressed with the stride the layout step stored per group, so record k starts
    // at offset + stride × k.
    for (uint32_t k = 0; k < group->pipelineProgramsCount; k++)
    {
      uint8_t* record = tableInfo.tableBufferData.data() + info->offset + uint64_t(info->stride) * k;
      const uint32_t program = group->pipelinePrograms[k].programIndex;
      // An out-of-range or null program identifier leaves that record's identifier bytes as they
      // were in tableBufferData.
      if (program < raytracing->programShaderIdentifiers.size() &&
          raytracing->programShaderIdentifiers[program] != nullptr)
      {
        std::memcpy(record, raytracing->programShaderIdentifiers[program], D3D12ShaderIdentifierSize);
      }
      if (rootCount > 0)
      {
        // Every record in every group receives the same root arguments.
        std::memcpy(record + D3D12ShaderIdentifierSize, s_handles.data(), rootCount * sizeof(uint64_t));
      }
    }
  }
}

const RenderDeviceCapabilities& D3D12Device::getCapabilities() const
{
  return capabilities;
}

const RenderDeviceDescription& D3D12Device::getDescription() const
{
  return description;
}

uint32_t D3D12Device::getSampleCountsSupported(RenderFormat format) const
{
  uint32_t counts = 0;
  // Tests counts 1, 2, 4, 8, 16, 32 and 64 and sets each supported count as its own bit; e.g.
  // support for 1, 4 and 8 returns 13. Needs a valid device, since d3d is used without a null
  // check.
  for (uint32_t count = 1; count <= 64; count *= 2)
  {
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
    levels.Format = toDXGI(format);
    levels.SampleCount = count;
    levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
    // A count is supported only when the query succeeds and reports at least one quality level.
    if (SUCCEEDED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels))) &&
        levels.NumQualityLevels > 0)
    {
      counts |= count;
    }
  }
  return counts;
}

} // namespace easel
