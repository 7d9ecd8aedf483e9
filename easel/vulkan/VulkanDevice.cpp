/*
 * Picks a physical device, enables the extensions and features it can use, and creates the logical
 * device with its queues and memory allocator. After that it makes every other Vulkan object. The
 * constructor runs in a fixed order: candidate scoring, extension matching, one feature query
 * through a pNext chain, a second chain for creation built from the same records, queue-family
 * choice, vkCreateDevice, queue retrieval, allocator start-up and finally the capabilities table.
 * A failure at any step returns early with device left null. The other methods turn engine
 * descriptions into Vulkan ones, such as acceleration-structure build sizes, shader binding table
 * contents and sample-count limits, using properties stored during construction.
 */
#include "easel/vulkan/VulkanDevice.h"

#include "easel/RenderCommon.h"
#include "easel/RenderRaytracing.h"
#include "easel/vulkan/VulkanCommandQueue.h"
#include "easel/vulkan/VulkanDescriptorSet.h"
#include "easel/vulkan/VulkanFramebuffer.h"
#include "easel/vulkan/VulkanInterface.h"
#include "easel/vulkan/VulkanPipeline.h"
#include "easel/vulkan/VulkanResources.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace easel
{
namespace
{

// The swapchain extension is required. Each optional extension is enabled when the device lists it
// and the interface options do not disable it.
const char* const s_requiredDeviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

const char* const s_optionalDeviceExtensions[] = {
    VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
    VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
    VK_EXT_ROBUSTNESS_2_EXTENSION_NAME,
    VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
    VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
    VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
    VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
    VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
    VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME,
    VK_KHR_PRESENT_ID_EXTENSION_NAME,
    VK_KHR_PRESENT_WAIT_EXTENSION_NAME,
    VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
    "VK_KHR_portability_subset",
    VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME,
    VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME,
};

// Appends a feature record to a pNext chain.
template <typename T> void chain(void**& tail, T& record)
{
  // Clearing pNext first lets the same record be linked into a second chain, so the query chain's
  // links are dropped as the creation chain is built.
  record.pNext = nullptr;
  *tail = &record;
  // The tail now points at this record's pNext, so the next call appends after it.
  tail = &record.pNext;
}

// Laid out by hand as an sType, a pNext and fifteen feature flags. When the portability extension
// is present it is queried and passed to creation as a whole.
struct PortabilitySubsetFeatures
{
  VkStructureType sType;
  void* pNext;
  VkBool32 values[15];
};

// Per-thread scratch for acceleration-structure primitive counts and shader group handles; each
// use clears it first.
thread_local std::vector<uint32_t> t_primitiveCounts;
thread_local std::vector<uint8_t> t_groupHandles;

} // namespace

VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface)
{
  VkInstance instance = renderInterface->instance;
  // Two-call enumeration: the first call gets the count, the second fills the array.
  uint32_t deviceCount = 0;
  vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
  std::vector<VkPhysicalDevice> physicalDevices(deviceCount);
  vkEnumeratePhysicalDevices(instance, &deviceCount, physicalDevices.data());
  if (physicalDevices.empty())
  {
    std::fprintf(stderr, "Unable to find devices that support Vulkan.\n");
    return;
  }

  std::vector<VulkanPhysicalDeviceCandidate> candidates;
  std::vector<VkPhysicalDeviceProperties> candidateProperties;
  for (VkPhysicalDevice candidate : physicalDevices)
  {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(candidate, &properties);
    // Candidate i and candidateProperties[i] both describe physicalDevices[i], so the chosen index
    // selects all three.
    candidates.push_back({properties.deviceType, properties.deviceName});
    candidateProperties.push_back(properties);
  }
  const int32_t chosen = ChooseVulkanPhysicalDevice(candidates, preferredDeviceName);
  if (chosen < 0)
  {
    std::fprintf(stderr, "Unable to find a device with the required features.\n");
    return;
  }
  physicalDevice = physicalDevices[chosen];
  const VkPhysicalDeviceProperties& chosenProperties = candidateProperties[chosen];
  description.name = chosenProperties.deviceName;
  const uint32_t type = static_cast<uint32_t>(chosenProperties.deviceType);
  // VkPhysicalDeviceType values 1 to 4 are cast straight across; 0 and any other value become
  // UNKNOWN.
  description.type = type >= 1 && type <= 4 ? static_cast<RenderDeviceType>(type) : RenderDeviceType::UNKNOWN;
  description.vendor = chosenProperties.vendorID;
  description.driverVersion = chosenProperties.driverVersion;

  // Extensions.
  uint32_t extensionCount = 0;
  vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
  std::vector<VkExtensionProperties> available(extensionCount);
  vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, available.data());
  // Each extension the device lists is erased from missing, so whatever remains is a required
  // extension the device does not offer.
  std::set<std::string> missing(std::begin(s_requiredDeviceExtensions), std::end(s_requiredDeviceExtensions));
  std::set<std::string> enabled;
  const std::set<std::string> optional(std::begin(s_optionalDeviceExtensions), std::end(s_optionalDeviceExtensions));
  const auto& disabled = renderInterface->options.disabledDeviceExtensions;
  for (const VkExtensionProperties& extension : available)
  {
    const std::string name = extension.extensionName;
    missing.erase(name);
    // An optional extension is enabled only if the device lists it and it is not in the disabled
    // list. Names that are neither required nor optional are ignored.
    if (optional.count(name) != 0 && std::find(disabled.begin(), disabled.end(), name) == disabled.end())
    {
      enabled.insert(name);
    }
  }
  if (!missing.empty())
  {
    for (const std::string& name : missing)
    {
      std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
    }
    std::fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
    return;
  }
  // has() looks in enabled, so an extension the options disabled counts as absent everywhere
  // below.
  auto has = [&](const char* name) { return enabled.count(name) != 0; };

  physicalDeviceProperties = chosenProperties;

  // Features.
  VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
  VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
  VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
  VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
  VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
  VkPhysicalDeviceBufferDeviceAddressFeatures addressFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
  PortabilitySubsetFeatures portabilityFeatures = {static_cast<VkStructureType>(1000163000)};
  VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
  VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
  VkPhysicalDeviceIndexTypeUint8FeaturesEXT uint8Features = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT};
  VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT orderFeatures = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};

  const bool hasIndexing = has(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME);
  const bool hasScalar = has(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME);
  const bool hasPresent = has(VK_KHR_PRESENT_ID_EXTENSION_NAME) && has(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
  const bool hasRobustness = has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
  const bool hasAddress = has(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME);
  const bool hasPortability = has("VK_KHR_portability_subset");
  const bool hasRaytracing =
      has(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) && has(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
  const bool hasUint8 = has(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME);
  const bool hasOrder = has(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME);

  VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  void** tail = &features.pNext;
  // A record is linked only for an enabled extension. vkGetPhysicalDeviceFeatures2 then fills
  // every linked record in one call.
  if (hasIndexing)
    chain(tail, indexingFeatures);
  if (hasScalar)
    chain(tail, scalarBlockFeatures);
  if (hasPresent)
  {
    chain(tail, presentIdFeatures);
    chain(tail, presentWaitFeatures);
  }
  if (hasRobustness)
    chain(tail, robustnessFeatures);
  if (hasAddress)
    chain(tail, addressFeatures);
  if (hasPortability)
    chain(tail, portabilityFeatures);
  if (hasRaytracing)
  {
    chain(tail, rtPipelineFeatures);
    chain(tail, accelerationFeatures);
  }
  if (hasUint8)
    chain(tail, uint8Features);
  if (hasOrder)
    chain(tail, orderFeatures);
  vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

  if (hasRaytracing)
  {
    rtPipelineProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties.pNext = &rtPipelineProperties;
    vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
    // pNext is reset so the stored record keeps no pointer to the local properties2 struct.
    rtPipelineProperties.pNext = nullptr;
  }
  if (has(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME))
  {
    sampleLocationProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 properties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties.pNext = &sampleLocationProperties;
    vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
    sampleLocationProperties.pNext = nullptr;
  }

  // The records that device creation enables, each with every value the query returned.
  const bool raytracingEnabled =
      hasRaytracing && rtPipelineFeatures.rayTracingPipeline && accelerationFeatures.accelerationStructure;
  // Descriptor indexing counts as enabled only when partial binding, variable counts and runtime
  // arrays all came back true.
  const bool indexingEnabled = hasIndexing && indexingFeatures.descriptorBindingPartiallyBound &&
                               indexingFeatures.descriptorBindingVariableDescriptorCount &&
                               indexingFeatures.runtimeDescriptorArray;
  const bool scalarEnabled = hasScalar && scalarBlockFeatures.scalarBlockLayout;
  const bool presentEnabled = hasPresent && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
  const bool addressEnabled = hasAddress && addressFeatures.bufferDeviceAddress;
  nullDescriptorSupported = hasRobustness && robustnessFeatures.nullDescriptor;
  indexTypeUint8Supported = hasUint8 && uint8Features.indexTypeUint8;
  // Only colour reads are used: the extension and that one feature, or neither.
  const bool orderEnabled = hasOrder && orderFeatures.rasterizationOrderColorAttachmentAccess;
  // Depth and stencil order access are cleared, so the record requests only the colour flag even
  // when the device reports all three.
  orderFeatures.rasterizationOrderDepthAttachmentAccess = VK_FALSE;
  orderFeatures.rasterizationOrderStencilAttachmentAccess = VK_FALSE;
  // A device that has the extension but not the colour feature gets neither. The name is dropped
  // from enabled before extensionNames is built from it.
  if (hasOrder && !orderEnabled)
  {
    enabled.erase(VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME);
  }

  VkDeviceCreateInfo createInfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  // The creation chain reuses the queried records, so each enabled feature group is requested with
  // every value the device reported. chain() drops the records' old query links.
  tail = const_cast<void**>(&createInfo.pNext);
  if (raytracingEnabled)
  {
    chain(tail, rtPipelineFeatures);
    chain(tail, accelerationFeatures);
  }
  if (indexingEnabled)
    chain(tail, indexingFeatures);
  if (scalarEnabled)
    chain(tail, scalarBlockFeatures);
  if (presentEnabled)
  {
    chain(tail, presentIdFeatures);
    chain(tail, presentWaitFeatures);
  }
  if (nullDescriptorSupported)
    chain(tail, robustnessFeatures);
  if (addressEnabled)
    chain(tail, addressFeatures);
  // Portability features are chained whenever the extension is present, with no feature check.
  if (hasPortability)
    chain(tail, portabilityFeatures);
  if (indexTypeUint8Supported)
    chain(tail, uint8Features);
  if (orderEnabled)
    chain(tail, orderFeatures);

  // Queue families: one creation entry per family chosen for a type.
  uint32_t familyCount = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
  std::vector<VkQueueFamilyProperties> families(familyCount);
  vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
  const VulkanQueueFamilyChoice familyChoice = ChooseVulkanQueueFamilies(families);
  // queueFamilyIndices[t] is the family for command-list type t.
  std::copy(std::begin(familyChoice.family), std::end(familyChoice.family), std::begin(queueFamilyIndices));
  queueFamilies.resize(familyCount);
  static const float s_priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<VkDeviceQueueCreateInfo> queueInfos;
  // A set removes duplicates, so a family chosen for several types gets a single create entry,
  // since Vulkan forbids repeating a family.
  std::set<uint32_t> usedFamilies(std::begin(queueFamilyIndices), std::end(queueFamilyIndices));
  for (uint32_t family : usedFamilies)
  {
    // Skips an index past the reported family count, for example when the device reports no
    // families at all.
    if (family >= familyCount)
    {
      continue;
    }
    VkDeviceQueueCreateInfo queueInfo = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = family;
    // Creates up to four queues per family, matching the four priorities above. For example, a
    // family with 16 queues gets 4, and one with a single queue gets 1.
    queueInfo.queueCount = std::min(families[family].queueCount, 4u);
    queueInfo.pQueuePriorities = s_priorities;
    queueInfos.push_back(queueInfo);
    // queueFamilies[f] gets one slot per created queue; families that are not used stay empty.
    queueFamilies[family].resize(queueInfo.queueCount);
  }

  // The c_str pointers stay valid because enabled outlives vkCreateDevice.
  std::vector<const char*> extensionNames(std::begin(s_requiredDeviceExtensions), std::end(s_requiredDeviceExtensions));
  for (const std::string& name : enabled)
  {
    extensionNames.push_back(name.c_str());
  }
  createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
  createInfo.pQueueCreateInfos = queueInfos.data();
  createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
  createInfo.ppEnabledExtensionNames = extensionNames.data();
  // Core features go through pEnabledFeatures with every value the query reported. The
  // VkPhysicalDeviceFeatures2 wrapper itself stays out of the creation chain, since Vulkan does
  // not allow both.
  createInfo.pEnabledFeatures = &features.features;
  const VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &device);
  if (result != VK_SUCCESS)
  {
    device = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateDevice", result);
    return;
  }
  // Device-level functions called below, such as vkGetDeviceQueue, come through volk only after
  // this call.
  volkLoadDevice(device);

  // Fetches every created queue; the slot counts came from the create entries above.
  for (uint32_t family = 0; family < familyCount; family++)
  {
    for (uint32_t index = 0; index < queueFamilies[family].size(); index++)
    {
      vkGetDeviceQueue(device, family, index, &queueFamilies[family][index].queue);
    }
  }

  // Without its memory allocator the device can make nothing, so it is not usable.
  allocator = std::make_unique<VulkanMemoryAllocator>();
  const VkResult allocatorResult = allocator->init(physicalDevice, device, addressEnabled);
  if (allocatorResult != VK_SUCCESS)
  {
    PrintVulkanFailure("vmaCreateAllocator", allocatorResult);
    // release() destroys the device and sets it null, so a failed allocator leaves the object
    // unusable, as an earlier failure would.
    release();
    return;
  }

  const VkPhysicalDeviceMemoryProperties& memory = allocator->memoryProperties();
  // dedicatedVideoMemory is the largest device-local heap, not a sum. For example, two
  // device-local heaps of 8 GiB and 256 MiB give 8 GiB.
  for (uint32_t i = 0; i < memory.memoryHeapCount; i++)
  {
    if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
    {
      description.dedicatedVideoMemory =
          std::max<uint64_t>(description.dedicatedVideoMemory, memory.memoryHeaps[i].size);
    }
  }

  capabilities.geometryShader = features.features.geometryShader;
  capabilities.raytracing = raytracingEnabled;
  capabilities.raytracingStateUpdate = false;
  // Sample locations count as supported when the queried properties list any sample count.
  capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
  capabilities.resolveTextureRegion = true;
  capabilities.descriptorIndexing = indexingEnabled;
  capabilities.scalarBlockLayout = scalarEnabled;
  capabilities.bufferDeviceAddress = addressEnabled;
  capabilities.presentWait = presentEnabled;
  capabilities.samplerMirrorClampToEdge = has(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
  capabilities.displayTiming = has(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
  // preferHDR compares that largest device-local heap with PreferHDRVideoMemory.
  capabilities.preferHDR = description.dedicatedVideoMemory > PreferHDRVideoMemory;
  capabilities.colorAttachmentRead = orderEnabled;
  loadStoreOpNoneSupported = has(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);

  // A 16-byte vertex buffer is made only when null descriptors are unsupported.
  if (!nullDescriptorSupported)
  {
    RenderBufferDesc nullDesc;
    nullDesc.size = 16;
    nullDesc.heapType = RenderHeapType::DEFAULT;
    nullDesc.flags = RenderBufferFlag::VERTEX;
    nullBuffer = createBuffer(nullDesc);
  }
}

VulkanDevice::~VulkanDevice()
{
  release();
}

// Runs from both the constructor's failure path and the destructor. The buffer and the allocator
// are released before vkDestroyDevice, and device is set null so that a second call skips the
// destroy.
void VulkanDevice::release()
{
  nullBuffer.reset();
  allocator.reset();
  if (device != VK_NULL_HANDLE)
  {
    vkDestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
  }
}

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc)
{
  return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format)
{
  return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc)
{
  return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc)
{
  return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc)
{
  // Returns null instead of a pipeline when the capabilities rule out the description.
  if (!RenderGraphicsPipelineSupported(desc, capabilities))
  {
    return nullptr;
  }
  return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline*)
{
  return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type)
{
  return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc)
{
  return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc)
{
  return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc)
{
  return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc)
{
  return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc)
{
  return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence()
{
  return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore()
{
  return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc)
{
  // Returns null instead of a framebuffer when the capabilities rule out the description.
  if (!RenderFramebufferSupported(desc, capabilities))
  {
    return nullptr;
  }
  return std::make_unique<VulkanFramebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount)
{
  return std::make_unique<VulkanQueryPool>(this, queryCount);
}

void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace)
{
  static_assert(sizeof(VkAccelerationStructureGeometryKHR) == 96);
  // buildData holds the Vulkan geometry records as raw bytes, one per mesh, and the loop copies
  // each record in with memcpy.
  buildInfo.buildData.resize(size_t(meshCount) * sizeof(VkAccelerationStructureGeometryKHR));
  std::vector<uint32_t>& primitiveCounts = ResetScratch(t_primitiveCounts);
  primitiveCounts.resize(meshCount);
  auto* geometries = reinterpret_cast<VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
  uint32_t primitiveTotal = 0;
  for (uint32_t i = 0; i < meshCount; i++)
  {
    const RenderBottomLevelASMesh& mesh = meshes[i];
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
    if (mesh.isOpaque)
    {
      geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
    }
    VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
    triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    triangles.vertexFormat = toVkFormat(mesh.vertexFormat);
    triangles.vertexData.deviceAddress = RenderBufferAddress(mesh.vertexBuffer);
    triangles.vertexStride = mesh.vertexStride;
    // maxVertex is the highest vertex index: 300 vertices give 299, and zero vertices give 0.
    triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
    if (mesh.indexBuffer.ref != nullptr)
    {
      // Index formats other than these three leave the mesh non-indexed, as does having no index
      // buffer.
      switch (mesh.indexFormat)
      {
      case RenderFormat::R32_UINT:
        triangles.indexType = VK_INDEX_TYPE_UINT32;
        break;
      case RenderFormat::R16_UINT:
        triangles.indexType = VK_INDEX_TYPE_UINT16;
        break;
      case RenderFormat::R8_UINT:
        triangles.indexType = VK_INDEX_TYPE_UINT8_EXT;
        break;
      default:
        triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
        break;
      }
      triangles.indexData.deviceAddress = RenderBufferAddress(mesh.indexBuffer);
    }
    else
    {
      triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
    }
    std::memcpy(&geometries[i], &geometry, sizeof(geometry));
    // primitiveCounts also serves as the maximum primitive count per geometry for the size query
    // below.
    primitiveCounts[i] = RenderBottomLevelASPrimitiveCount(mesh);
    primitiveTotal += primitiveCounts[i];
  }

  VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
  // Without ray tracing no query is made, so sizes stays zero and zero sizes are stored.
  if (capabilities.raytracing)
  {
    VkAccelerationStructureBuildGeometryInfoKHR info = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    info.flags = RenderASBuildFlags(preferFastBuild, preferFastTrace);
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = meshCount;
    info.pGeometries = geometries;
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                            primitiveCounts.data(), &sizes);
  }
  buildInfo.geometryCount = meshCount;
  buildInfo.primitiveCount = primitiveTotal;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  SetRenderASBuildSizes(buildInfo, sizes.buildScratchSize, sizes.accelerationStructureSize);
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace)
{
  static_assert(sizeof(VkAccelerationStructureInstanceKHR) == RenderTopLevelASInstanceSize);
  // Writes the instance records first; each one has the size of a
  // VkAccelerationStructureInstanceKHR, which the assert above checks.
  WriteRenderTopLevelASInstances(buildInfo, instances, instanceCount);

  VkAccelerationStructureBuildSizesInfoKHR sizes = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
  if (capabilities.raytracing)
  {
    VkAccelerationStructureGeometryKHR geometry = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    VkAccelerationStructureBuildGeometryInfoKHR info = {
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    info.flags = RenderASBuildFlags(preferFastBuild, preferFastTrace);
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    info.geometryCount = 1;
    // There is a single instance geometry, so instanceCount serves as its maximum primitive count
    // in the size query.
    info.pGeometries = &geometry;
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &info,
                                            &instanceCount, &sizes);
  }
  buildInfo.instanceCount = instanceCount;
  buildInfo.preferFastBuild = preferFastBuild;
  buildInfo.preferFastTrace = preferFastTrace;
  SetRenderASBuildSizes(buildInfo, sizes.buildScratchSize, sizes.accelerationStructureSize);
}

uint32_t VulkanDevice::shaderBindingRecordStride() const
{
  // The record stride is the handle size rounded up to the handle alignment, then to the base
  // alignment; for example, 32, 32 and 64 give 32 and then 64. The alignments are clamped to 1, so
  // zeros from an unqueried record leave the size unchanged.
  const uint64_t handle = AlignUp(rtPipelineProperties.shaderGroupHandleSize,
                                  std::max(rtPipelineProperties.shaderGroupHandleAlignment, 1u));
  return static_cast<uint32_t>(AlignUp(handle, std::max(rtPipelineProperties.shaderGroupBaseAlignment, 1u)));
}

void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                             RenderDescriptorSet* const*)
{
  const auto* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
  const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
  // All group handles are fetched at once into contiguous scratch, so group g's handle starts at g
  // times handleSize.
  std::vector<uint8_t>& handles = ResetScratch(t_groupHandles);
  handles.resize(size_t(raytracingPipeline->groupCount) * handleSize);
  const VkResult result = vkGetRayTracingShaderGroupHandlesKHR(
      device, raytracingPipeline->vk, 0, raytracingPipeline->groupCount, handles.size(), handles.data());
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkGetRayTracingShaderGroupHandlesKHR", result);
    return;
  }
  // The table layout is filled in first, so the offsets, strides and tableBufferData exist before
  // the handles are copied in.
  LayoutRenderShaderBindingTable(tableInfo, groups, shaderBindingRecordStride());
  const std::pair<const RenderShaderBindingGroup*, const RenderShaderBindingGroupInfo*> pairs[] = {
      {&groups.rayGen, &tableInfo.groups.rayGen},
      {&groups.miss, &tableInfo.groups.miss},
      {&groups.hitGroup, &tableInfo.groups.hitGroup},
      {&groups.callable, &tableInfo.groups.callable},
  };
  // The handle of a group's k-th program goes to the group's offset plus k times its stride.
  // Program indices past the pipeline's group count are skipped, which leaves that record as the
  // layout step left it.
  for (const auto& [group, info] : pairs)
  {
    for (uint32_t k = 0; k < group->pipelineProgramsCount; k++)
    {
      const uint32_t program = group->pipelinePrograms[k].programIndex;
      if (program >= raytracingPipeline->groupCount)
      {
        continue;
      }
      std::memcpy(tableInfo.tableBufferData.data() + info->offset + uint64_t(info->stride) * k,
                  handles.data() + size_t(program) * handleSize, handleSize);
    }
  }
}

const RenderDeviceCapabilities& VulkanDevice::getCapabilities() const
{
  return capabilities;
}

const RenderDeviceDescription& VulkanDevice::getDescription() const
{
  return description;
}

uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const
{
  // The three depth formats use the depth sample-count mask and every other format uses the colour
  // mask; both are bit masks of VkSampleCountFlagBits.
  if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
      format == RenderFormat::D16_UNORM)
  {
    return physicalDeviceProperties.limits.framebufferDepthSampleCounts;
  }
  return physicalDeviceProperties.limits.framebufferColorSampleCounts;
}

} // namespace easel
