/*
 * Declares the abstract device that a graphics back end implements, together with the plain
 * structs that describe it and feed its ray-tracing calls. Every create method hands its object
 * back as a std::unique_ptr, so the caller owns what it gets and decides when it is destroyed. For
 * ray tracing, the caller first fills arrays of meshes or instances. It then passes them with an
 * empty build-info struct to setBottomLevelASBuildInfo or setTopLevelASBuildInfo, which take that
 * struct by non-const reference and fill it. setShaderBindingTableInfo likewise fills a table-info
 * struct from program groups, a pipeline and its descriptor sets.
 */
#pragma once

#include "easel/RenderCommandList.h"
#include "easel/RenderCommandQueue.h"
#include "easel/RenderDescriptorSet.h"
#include "easel/RenderFormat.h"
#include "easel/RenderFramebuffer.h"
#include "easel/RenderPipeline.h"
#include "easel/RenderResources.h"
#include "easel/RenderSwapChain.h"
#include "easel/RenderTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace easel
{

enum class RenderDeviceType : uint32_t
{
  UNKNOWN = 0,
  INTEGRATED = 1,
  DISCRETE = 2,
  VIRTUAL = 3,
  CPU = 4,
};

// The numbers are the values stored in RenderDeviceDescription::vendor, so compare with
// static_cast<uint32_t>(RenderDeviceVendor::X).
enum class RenderDeviceVendor : uint32_t
{
  UNKNOWN = 0x0,
  AMD = 0x1002,
  NVIDIA = 0x10DE,
  INTEL = 0x8086,
};

// Filled once while the device is made; never changes afterwards.
struct RenderDeviceCapabilities
{
  bool geometryShader = false;
  bool raytracing = false;
  bool raytracingStateUpdate = false;
  bool sampleLocations = false;
  bool resolveTextureRegion = false;
  bool descriptorIndexing = false;
  bool scalarBlockLayout = false;
  bool bufferDeviceAddress = false;
  bool samplerMirrorClampToEdge = false;
  bool presentWait = false;
  bool displayTiming = false;
  bool preferHDR = false;
  // A pixel shader can read colour target 0's pixel as input attachment 0, ordered with the writes of earlier draws.
  bool colorAttachmentRead = false;
};

struct RenderDeviceDescription
{
  std::string name = "Unknown";
  RenderDeviceType type = RenderDeviceType::UNKNOWN;
  // A plain uint32_t rather than RenderDeviceVendor, so an id that none of the enum's names covers
  // can still be stored and compared.
  uint32_t vendor = 0;
  uint64_t driverVersion = 0;
  uint64_t dedicatedVideoMemory = 0;
};

struct RenderInterfaceCapabilities
{
  RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

// Dedicated video memory above this prefers the high-dynamic-range mode.
constexpr uint64_t PreferHDRVideoMemory = 0x20000000;

// A null indexBuffer.ref marks a non-indexed mesh. RenderBottomLevelASPrimitiveCount then divides
// vertexCount instead of indexCount by 3, for example 100 vertices give 33 triangles with the last
// vertex ignored.
struct RenderBottomLevelASMesh
{
  RenderBufferReference indexBuffer;
  RenderBufferReference vertexBuffer;
  RenderFormat indexFormat = RenderFormat::UNKNOWN;
  RenderFormat vertexFormat = RenderFormat::UNKNOWN;
  uint32_t indexCount = 0;
  uint32_t vertexCount = 0;
  uint32_t vertexStride = 0;
  bool isOpaque = false;
};

// WriteRenderTopLevelASInstance keeps only the low 24 bits of instanceID and
// instanceContributionToHitGroupIndex, and only the low 8 bits of instanceMask and flags. For
// example, instanceID 0x1000001 is written as 1.
struct RenderTopLevelASInstance
{
  RenderBufferReference bottomLevelAS;
  uint32_t instanceID = 0;
  uint32_t instanceMask = 0;
  uint32_t instanceContributionToHitGroupIndex = 0;
  uint32_t flags = 0;
  // Three rows of four floats, with translation in the last column of each row; the default is the
  // identity. The 48 bytes are copied unchanged to the start of the instance record.
  float transform[12] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
};

// Non-owning pointer plus count. A count of 0 gives the group no space in the table and leaves its
// offset, stride and size at zero.
struct RenderShaderBindingGroup
{
  const RenderPipelineProgram* pipelinePrograms = nullptr;
  uint32_t pipelineProgramsCount = 0;
};

struct RenderShaderBindingGroups
{
  RenderShaderBindingGroup rayGen;
  RenderShaderBindingGroup miss;
  RenderShaderBindingGroup hitGroup;
  RenderShaderBindingGroup callable;
};

struct RenderBottomLevelASBuildInfo
{
  uint32_t geometryCount = 0;
  uint32_t primitiveCount = 0;
  bool preferFastBuild = false;
  bool preferFastTrace = false;
  // SetRenderASBuildSizes stores both sizes rounded up to a multiple of 256, for example 1000
  // becomes 1024.
  uint64_t scratchSize = 0;
  uint64_t accelerationStructureSize = 0;
  std::vector<uint8_t> buildData;
};

struct RenderTopLevelASBuildInfo
{
  // One 64-byte record per instance as written by WriteRenderTopLevelASInstances, so 3 instances
  // take 192 bytes.
  std::vector<uint8_t> instancesBufferData;
  uint32_t instanceCount = 0;
  bool preferFastBuild = false;
  bool preferFastTrace = false;
  uint64_t scratchSize = 0;
  uint64_t accelerationStructureSize = 0;
};

struct RenderShaderBindingTableInfo
{
  // Zero-filled and sized to the groups' total rounded up to a multiple of 256 by
  // LayoutRenderShaderBindingTable.
  std::vector<uint8_t> tableBufferData;
  RenderShaderBindingGroupsInfo groups;
};

// Factory for all GPU objects of one device; each created object is owned by the caller through
// the returned std::unique_ptr.
class RenderDevice
{
public:
  virtual ~RenderDevice() = default;
  virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
  virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                     RenderShaderFormat format) = 0;
  virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipeline>
  createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                           const RenderPipeline* previousPipeline = nullptr) = 0;
  virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
  virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
  virtual std::unique_ptr<RenderAccelerationStructure>
  createAccelerationStructure(const RenderAccelerationStructureDesc& desc) = 0;
  virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
  virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
  virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
  virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
  virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
  virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
  // Reads meshCount entries of meshes and writes the sizes, counts and build data into buildInfo,
  // replacing what it held.
  virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                         uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) = 0;
  // Reads instanceCount entries of instances; the instance records end up in
  // buildInfo.instancesBufferData.
  virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                      uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) = 0;
  // descriptorSets is indexed by set index of the pipeline's layout; entries may be null.
  virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                         const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                         RenderDescriptorSet* const* descriptorSets) = 0;
  // Returned by reference into the device, so it stays valid only as long as the device does.
  virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
  virtual const RenderDeviceDescription& getDescription() const = 0;
  virtual uint32_t getSampleCountsSupported(RenderFormat format) const = 0;
};

} // namespace easel
