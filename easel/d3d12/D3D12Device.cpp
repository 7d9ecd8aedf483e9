#include "easel/d3d12/D3D12Device.h"

#include "easel/AdapterChoice.h"
#include "easel/d3d12/D3D12CommandList.h"
#include "easel/d3d12/D3D12CommandQueue.h"
#include "easel/d3d12/D3D12Framebuffer.h"
#include "easel/d3d12/D3D12Interface.h"
#include "easel/d3d12/D3D12Pipeline.h"
#include "easel/d3d12/D3D12Resources.h"

#include <atomic>
#include <cstdio>

namespace easel
{

void ReportRaytracingUnavailable()
{
  static std::atomic_flag s_reported = ATOMIC_FLAG_INIT;
  if (!s_reported.test_and_set())
  {
    std::fprintf(stderr, "Ray tracing is not available in this build of the Direct3D 12 back end.\n");
  }
}

D3D12Device::D3D12Device(D3D12Interface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface)
{
  AdapterChoice choice(preferredDeviceName);
  bool options2Ok = false;
  D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
  for (UINT index = 0; !choice.finished(); index++)
  {
    IDXGIAdapter1* candidate = nullptr;
    if (FAILED(renderInterface->dxgiFactory->EnumAdapters1(index, &candidate)) || candidate == nullptr)
    {
      break;
    }
    DXGI_ADAPTER_DESC1 adapterDesc = {};
    if (FAILED(candidate->GetDesc1(&adapterDesc)) || !AdapterIsUsable(adapterDesc.Flags))
    {
      candidate->Release();
      continue;
    }

    ID3D12Device1* candidateDevice = nullptr;
    if (FAILED(D3D12CreateDevice(candidate, D3D_FEATURE_LEVEL_11_0, IID_D3D12Device8,
                                 reinterpret_cast<void**>(&candidateDevice))))
    {
      candidate->Release();
      continue;
    }

    D3D12_FEATURE_DATA_SHADER_MODEL shaderModelData = {D3D_SHADER_MODEL_6_0};
    const HRESULT shaderModelResult =
        candidateDevice->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModelData, sizeof(shaderModelData));
    if (FAILED(shaderModelResult) && shaderModelResult != E_INVALIDARG)
    {
      candidateDevice->Release();
      candidate->Release();
      continue;
    }

    D3D12_FEATURE_DATA_D3D12_OPTIONS2 candidateOptions2 = {};
    const bool candidateOptions2Ok = SUCCEEDED(candidateDevice->CheckFeatureSupport(
        D3D12_FEATURE_D3D12_OPTIONS2, &candidateOptions2, sizeof(candidateOptions2)));
    D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
    const bool candidateUma = SUCCEEDED(candidateDevice->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture,
                                                                             sizeof(architecture))) &&
                              architecture.UMA;

    const std::string name = Utf16ToUtf8(adapterDesc.Description);
    if (!choice.offer(name, adapterDesc.DedicatedVideoMemory))
    {
      candidateDevice->Release();
      candidate->Release();
      continue;
    }

    ReleaseCom(d3d);
    ReleaseCom(adapter);
    d3d = candidateDevice;
    adapter = candidate;
    shaderModel = shaderModelData.HighestShaderModel;
    uma = candidateUma;
    options2Ok = candidateOptions2Ok;
    options2 = candidateOptions2;
    description.name = name;
    description.vendor = adapterDesc.VendorId;
    description.dedicatedVideoMemory = adapterDesc.DedicatedVideoMemory;
    LARGE_INTEGER driverVersion = {};
    description.driverVersion = SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &driverVersion))
                                    ? uint64_t(driverVersion.QuadPart)
                                    : 0;
  }

  if (d3d == nullptr)
  {
    std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
    return;
  }

  capabilities.geometryShader = true;
  // The ray-tracing interfaces are missing from this build's platform headers, so the tier is not asked for.
  capabilities.raytracing = false;
  capabilities.raytracingStateUpdate = false;
  capabilities.sampleLocations = options2Ok && options2.ProgrammableSamplePositionsTier > 0;
  capabilities.resolveTextureRegion = options2Ok;

  allocator = std::make_unique<D3D12MemoryAllocator>(d3d);

  capabilities.descriptorIndexing = true;
  capabilities.scalarBlockLayout = true;
  capabilities.bufferDeviceAddress = true;
  capabilities.samplerMirrorClampToEdge = true;
  capabilities.presentWait = true;
  capabilities.displayTiming = false;
  capabilities.preferHDR = description.dedicatedVideoMemory > PreferHDRVideoMemory;

  viewHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  samplerHeapAllocator = std::make_unique<D3D12DescriptorHeapAllocator>(this, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  colorTargetHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  depthTargetHeapAllocator =
      std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

  if (uma)
  {
    RenderPoolDesc uploadPoolDesc;
    uploadPoolDesc.heapType = RenderHeapType::GPU_UPLOAD;
    customUploadPool = std::make_unique<D3D12Pool>(this, uploadPoolDesc, uma);
  }

  D3D12CommandQueue queue(this, RenderCommandListType::DIRECT);
  if (queue.d3d != nullptr)
  {
    UINT64 frequency = 0;
    const HRESULT result = queue.d3d->GetTimestampFrequency(&frequency);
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
  if (desc.heapType == RenderHeapType::GPU_UPLOAD && uma && customUploadPool != nullptr)
  {
    pool = static_cast<D3D12Pool*>(customUploadPool.get());
  }
  return std::make_unique<D3D12Buffer>(this, pool, desc);
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc)
{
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
  return std::make_unique<D3D12Framebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount)
{
  return std::make_unique<D3D12QueryPool>(this, queryCount);
}

void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh*,
                                            uint32_t, bool preferFastBuild, bool preferFastTrace)
{
  ReportRaytracingUnavailable();
  buildInfo.geometryCount = 0;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  buildInfo.scratchSize = 0;
  buildInfo.accelerationStructureSize = 0;
  buildInfo.buildData.clear();
}

void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance*,
                                         uint32_t, bool preferFastBuild, bool preferFastTrace)
{
  ReportRaytracingUnavailable();
  buildInfo.instancesBufferData.clear();
  buildInfo.instanceCount = 0;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  buildInfo.scratchSize = 0;
  buildInfo.accelerationStructureSize = 0;
}

void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups&,
                                            const RenderPipeline*, RenderDescriptorSet* const*)
{
  ReportRaytracingUnavailable();
  tableInfo.tableBufferData.clear();
  tableInfo.groups = {};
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
  for (uint32_t count = 1; count <= 64; count *= 2)
  {
    D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
    levels.Format = toDXGI(format);
    levels.SampleCount = count;
    levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
    if (SUCCEEDED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels))) &&
        levels.NumQualityLevels > 0)
    {
      counts |= count;
    }
  }
  return counts;
}

} // namespace easel
