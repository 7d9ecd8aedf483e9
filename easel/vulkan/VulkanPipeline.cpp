/*
 * Translates the engine's compute, graphics and ray tracing pipeline descriptions into Vulkan
 * pipeline objects. Most enum conversions map one-based engine values through a lookup table or an
 * offset and give a fixed fallback value for anything outside it. The graphics constructor gathers
 * its arrays in per-thread scratch vectors, builds a render pass that matches its target formats,
 * and owns both that pass and the pipeline. The ray tracing constructor turns library symbols into
 * shader stages and groups, and records each group's index by name for getProgram. Each
 * constructor leaves vk null when creation fails and reports the failure through
 * PrintVulkanFailure.
 */
#include "easel/vulkan/VulkanPipeline.h"

#include "easel/vulkan/VulkanDescriptorSet.h"
#include "easel/vulkan/VulkanDevice.h"

#include <cmath>
#include <vector>

namespace easel
{
namespace
{

// Scratch arrays are thread_local, so pipelines built on different threads never share them;
// createRenderPass has its own two arrays so building the pass leaves the constructor's arrays
// untouched.
thread_local std::vector<VkPipelineShaderStageCreateInfo> t_stages;
thread_local std::vector<VkVertexInputBindingDescription> t_vertexBindings;
thread_local std::vector<VkVertexInputAttributeDescription> t_vertexAttributes;
thread_local std::vector<VkSampleLocationEXT> t_sampleLocations;
thread_local std::vector<VkPipelineColorBlendAttachmentState> t_blendAttachments;
thread_local std::vector<VkDynamicState> t_dynamicStates;
thread_local std::vector<VkFormat> t_targetFormats;
thread_local std::vector<VkAttachmentDescription> t_attachments;
thread_local std::vector<VkAttachmentReference> t_colorReferences;
thread_local std::vector<VkSpecializationMapEntry> t_specEntries;

// Fills entries and info for constants; null when there are none.
const VkSpecializationInfo* specialization(const RenderSpecConstant* constants, uint32_t count,
                                           std::vector<VkSpecializationMapEntry>& entries, std::vector<uint32_t>& data,
                                           VkSpecializationInfo& info)
{
  if (count == 0 || constants == nullptr)
  {
    return nullptr;
  }
  // Appends to entries and data instead of replacing them, and info points at the appended range,
  // so several calls can share the two vectors. Callers must reserve room first, because a
  // reallocation would move the storage under info pointers set by earlier calls. Example: three
  // constants give entries at offsets 0, 4 and 8 in their own range and a dataSize of 12.
  const size_t first = entries.size();
  const size_t firstWord = data.size();
  for (uint32_t i = 0; i < count; i++)
  {
    // Each constant is one 32-bit word; the offset is relative to info.pData, which starts at this
    // call's first word.
    entries.push_back({constants[i].index, 4 * i, 4});
    data.push_back(constants[i].value);
  }
  info.mapEntryCount = count;
  info.pMapEntries = entries.data() + first;
  info.dataSize = 4 * size_t(count);
  info.pData = data.data() + firstWord;
  return &info;
}

template <typename T> T tableValue(uint32_t value, uint32_t count, T firstValue)
{
  // Maps engine value n to firstValue + n - 1, counting on the Vulkan values to be consecutive;
  // e.g. blend operation 3 gives VK_BLEND_OP_ADD + 2, and 0 or anything above count gives the
  // fixed fallback.
  return value >= 1 && value <= count ? static_cast<T>(static_cast<uint32_t>(firstValue) + value - 1)
                                      : static_cast<T>(0x7FFFFFFF);
}

VkPrimitiveTopology toVkTopology(RenderPrimitiveTopology topology)
{
  static constexpr VkPrimitiveTopology s_values[] = {
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,    VK_PRIMITIVE_TOPOLOGY_LINE_LIST,      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
  };
  const uint32_t value = static_cast<uint32_t>(topology);
  // Example: topology 4 gives VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; 0 or 7 gives the maximum-enum
  // value.
  return value >= 1 && value <= 6 ? s_values[value - 1] : VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
}

VkCullModeFlags toVkCullMode(RenderCullMode mode)
{
  switch (mode)
  {
  case RenderCullMode::NONE:
    return VK_CULL_MODE_NONE;
  case RenderCullMode::FRONT:
    return VK_CULL_MODE_FRONT_BIT;
  case RenderCullMode::BACK:
    return VK_CULL_MODE_BACK_BIT;
  default:
    // An unknown cull mode gives the maximum-enum value instead of silently disabling culling.
    return VK_CULL_MODE_FLAG_BITS_MAX_ENUM;
  }
}

VkBlendFactor toVkBlendFactor(RenderBlend blend)
{
  static constexpr VkBlendFactor s_values[] = {
      VK_BLEND_FACTOR_ZERO,
      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_SRC_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      VK_BLEND_FACTOR_DST_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
      VK_BLEND_FACTOR_DST_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
      VK_BLEND_FACTOR_CONSTANT_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
      VK_BLEND_FACTOR_SRC1_COLOR,
      VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
      VK_BLEND_FACTOR_SRC1_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
  };
  const uint32_t value = static_cast<uint32_t>(blend);
  // Example: blend 1 gives VK_BLEND_FACTOR_ZERO and blend 17 gives
  // VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA.
  return value >= 1 && value <= 17 ? s_values[value - 1] : VK_BLEND_FACTOR_MAX_ENUM;
}

VkBlendOp toVkBlendOp(RenderBlendOperation operation)
{
  // Five operations starting at VK_BLEND_OP_ADD, so value 5 gives VK_BLEND_OP_ADD + 4.
  return tableValue(static_cast<uint32_t>(operation), 5, VK_BLEND_OP_ADD);
}

VkLogicOp toVkLogicOp(RenderLogicOperation operation)
{
  static constexpr VkLogicOp s_values[] = {
      VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
      VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
      VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
      VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
  };
  const uint32_t value = static_cast<uint32_t>(operation);
  // This table is not in Vulkan's own order, so values go through it instead of an offset; e.g.
  // value 2 gives VK_LOGIC_OP_SET.
  return value >= 1 && value <= 16 ? s_values[value - 1] : VK_LOGIC_OP_MAX_ENUM;
}

VkStencilOp toVkStencilOp(RenderStencilOp operation)
{
  // Eight stencil operations in a row starting at VK_STENCIL_OP_KEEP, so value 1 gives KEEP.
  return tableValue(static_cast<uint32_t>(operation), 8, VK_STENCIL_OP_KEEP);
}

VkShaderStageFlagBits toVkRaytracingStage(RenderRaytracingPipelineLibrarySymbolType type)
{
  switch (type)
  {
  case RenderRaytracingPipelineLibrarySymbolType::RAYGEN:
    return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
  case RenderRaytracingPipelineLibrarySymbolType::MISS:
    return VK_SHADER_STAGE_MISS_BIT_KHR;
  case RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT:
    return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
  case RenderRaytracingPipelineLibrarySymbolType::ANY_HIT:
    return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
  case RenderRaytracingPipelineLibrarySymbolType::INTERSECTION:
    return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
  case RenderRaytracingPipelineLibrarySymbolType::CALLABLE:
    return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
  default:
    // Any other symbol type gives the maximum-enum stage value.
    return VK_SHADER_STAGE_FLAG_BITS_MAX_ENUM;
  }
}

VkPipelineLayout layoutHandle(const RenderPipelineLayout* layout)
{
  // A null layout gives a null handle instead of a cast of null.
  return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}

} // namespace

// Stores only the device and type; each subclass constructor fills vk.
VulkanPipeline::VulkanPipeline(VulkanDevice* device, Type type) : device(device), type(type) {}

VulkanPipeline::~VulkanPipeline()
{
  // Destroys the pipeline only when creation succeeded.
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyPipeline(device->device, vk, nullptr);
  }
}

// Names are ignored in this backend.
void VulkanPipeline::setName(const char*) {}

RenderPipelineProgram VulkanPipeline::getProgram(const char*) const
{
  // Pipelines without named programs return program 0 for any name.
  return {0};
}

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, Type::COMPUTE)
{
  // These locals outlive vkCreateComputePipelines, which reads the specialization data through
  // pointers into them.
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<uint32_t> data;
  entries.reserve(desc.specConstantsCount);
  data.reserve(desc.specConstantsCount);
  VkSpecializationInfo specInfo = {};
  const auto* shader = static_cast<const VulkanShader*>(desc.computeShader);
  VkComputePipelineCreateInfo info = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  info.stage.module = shader->vk;
  info.stage.pName = shader->entryPointName.c_str();
  info.stage.pSpecializationInfo = specialization(desc.specConstants, desc.specConstantsCount, entries, data, specInfo);
  info.layout = layoutHandle(desc.pipelineLayout);
  // One pipeline, created without a pipeline cache.
  const VkResult result = vkCreateComputePipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    // A failed creation leaves vk null, so the destructor skips it.
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateComputePipelines", result);
  }
}

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, Type::GRAPHICS)
{
  // Specialization words are used only by this constructor, so their scratch vector is kept local
  // to it.
  thread_local std::vector<uint32_t> t_specData;
  // The create records below point into these scratch arrays, so none of them may be touched again
  // until vkCreateGraphicsPipelines returns.
  std::vector<VkSpecializationMapEntry>& entries = ResetScratch(t_specEntries);
  std::vector<uint32_t>& data = ResetScratch(t_specData);
  entries.reserve(desc.specConstantsCount);
  data.reserve(desc.specConstantsCount);
  VkSpecializationInfo specInfo = {};
  // One specialization record is shared by every graphics stage.
  const VkSpecializationInfo* stageSpecialization =
      specialization(desc.specConstants, desc.specConstantsCount, entries, data, specInfo);

  std::vector<VkPipelineShaderStageCreateInfo>& stages = ResetScratch(t_stages);
  // Stages are added in the fixed order vertex, geometry, fragment; null shaders are skipped, so a
  // vertex and pixel pair gives stageCount 2.
  const std::pair<const RenderShader*, VkShaderStageFlagBits> shaderStages[] = {
      {desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT},
      {desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT},
      {desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT},
  };
  for (const auto& [renderShader, stageBit] : shaderStages)
  {
    if (renderShader == nullptr)
    {
      continue;
    }
    const auto* shader = static_cast<const VulkanShader*>(renderShader);
    VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stage.stage = stageBit;
    stage.module = shader->vk;
    stage.pName = shader->entryPointName.c_str();
    stage.pSpecializationInfo = stageSpecialization;
    stages.push_back(stage);
  }

  std::vector<VkVertexInputBindingDescription>& bindings = ResetScratch(t_vertexBindings);
  for (uint32_t i = 0; i < desc.inputSlotsCount; i++)
  {
    const RenderInputSlot& slot = desc.inputSlots[i];
    // Per-instance slots advance once per instance; any other classification advances per vertex.
    bindings.push_back({slot.index, slot.stride,
                        slot.classification == RenderInputSlotClassification::PER_INSTANCE_DATA
                            ? VK_VERTEX_INPUT_RATE_INSTANCE
                            : VK_VERTEX_INPUT_RATE_VERTEX});
  }
  std::vector<VkVertexInputAttributeDescription>& attributes = ResetScratch(t_vertexAttributes);
  for (uint32_t i = 0; i < desc.inputElementsCount; i++)
  {
    const RenderInputElement& element = desc.inputElements[i];
    // The attribute reads binding slotIndex at alignedByteOffset within that slot's stride.
    attributes.push_back({element.location, element.slotIndex, toVkFormat(element.format), element.alignedByteOffset});
  }
  VkPipelineVertexInputStateCreateInfo vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
  // Empty arrays are passed as null pointers with a zero count.
  vertexInput.pVertexBindingDescriptions = bindings.empty() ? nullptr : bindings.data();
  vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.empty() ? nullptr : attributes.data();

  VkPipelineInputAssemblyStateCreateInfo inputAssembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  inputAssembly.topology = toVkTopology(desc.primitiveTopology);
  // Primitive restart is on only for strip topologies; list, point and fan topologies always leave
  // it off.
  inputAssembly.primitiveRestartEnable = desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                         desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

  VkPipelineViewportStateCreateInfo viewportState = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  // One viewport and scissor per render target.
  uint32_t viewportCount = desc.renderTargetCount;
  if (viewportCount == 0)
  {
    // One viewport for depth-only pipelines, and for pipelines without any target.
    viewportCount = 1;
  }
  viewportState.viewportCount = viewportCount;
  // Only the counts are given; the rectangles themselves are set at draw time, since viewport and
  // scissor are dynamic below.
  viewportState.scissorCount = viewportCount;

  VkPipelineRasterizationStateCreateInfo rasterization = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Turning depth clipping off is expressed by turning depth clamping on.
  rasterization.depthClampEnable = !desc.depthClipEnabled;
  rasterization.rasterizerDiscardEnable = VK_FALSE;
  rasterization.polygonMode = VK_POLYGON_MODE_FILL;
  rasterization.cullMode = toVkCullMode(desc.cullMode);
  rasterization.frontFace =
      desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  rasterization.lineWidth = 1.0f;
  if (desc.dynamicDepthBiasEnabled)
  {
    // With dynamic bias the factors stay zero here and are supplied at draw time through
    // VK_DYNAMIC_STATE_DEPTH_BIAS.
    rasterization.depthBiasEnable = VK_TRUE;
  }
  else if (desc.depthBias != 0 || !(desc.depthBiasClamp == 0.0f) || !(desc.slopeScaledDepthBias == 0.0f))
  {
    // Static bias is turned on only when some value is nonzero; the negated comparisons also count
    // NaN as nonzero. Example: depthBias 100 with zero clamp and slope gives a constant factor of
    // 100.0.
    rasterization.depthBiasEnable = VK_TRUE;
    rasterization.depthBiasConstantFactor = float(desc.depthBias);
    rasterization.depthBiasClamp = desc.depthBiasClamp;
    rasterization.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
  }

  const uint32_t sampleCount = desc.multisampling.sampleCount;
  VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // The count is cast straight to the flag bit, which works because each Vulkan sample-count bit
  // equals its count, e.g. 4 gives VK_SAMPLE_COUNT_4_BIT.
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(sampleCount);
  multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
  VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState = {
      VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
  if (desc.multisampling.sampleLocationsEnabled)
  {
    const float rangeMin = device->sampleLocationProperties.sampleLocationCoordinateRange[0];
    const float rangeMax = device->sampleLocationProperties.sampleLocationCoordinateRange[1];
    std::vector<VkSampleLocationEXT>& locations = ResetScratch(t_sampleLocations);
    // At most sampleCount and at most MaxLocations entries are taken, each converted using the
    // device's sample-location coordinate range.
    for (uint32_t i = 0; i < sampleCount && i < RenderMultisampling::MaxLocations; i++)
    {
      const RenderMultisamplingLocation& location = desc.multisampling.sampleLocations[i];
      locations.push_back({VulkanSampleLocationCoordinate(location.x, rangeMin, rangeMax),
                           VulkanSampleLocationCoordinate(location.y, rangeMin, rangeMax)});
    }
    sampleLocationsState.sampleLocationsEnable = VK_TRUE;
    sampleLocationsState.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
    sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel = static_cast<VkSampleCountFlagBits>(sampleCount);
    // A 1x1 grid gives one pattern that every pixel repeats.
    sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
    sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = static_cast<uint32_t>(locations.size());
    sampleLocationsState.sampleLocationsInfo.pSampleLocations = locations.data();
    // The sample-locations record is chained only when locations were asked for.
    multisample.pNext = &sampleLocationsState;
  }

  std::vector<VkPipelineColorBlendAttachmentState>& blendAttachments = ResetScratch(t_blendAttachments);
  // Targets beyond MaxRenderTargets are dropped; the blend states and the render pass formats both
  // use this count, so they agree.
  const uint32_t targetCount = std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::MaxRenderTargets);
  for (uint32_t i = 0; i < targetCount; i++)
  {
    const RenderBlendDesc& blend = desc.renderTargetBlend[i];
    VkPipelineColorBlendAttachmentState state = {};
    state.blendEnable = blend.blendEnabled;
    // A fresh record leaves the factors unset; without blending they are not read, so keep them valid (zero).
    if (blend.blendEnabled)
    {
      state.srcColorBlendFactor = toVkBlendFactor(blend.srcBlend);
      state.dstColorBlendFactor = toVkBlendFactor(blend.dstBlend);
      state.colorBlendOp = toVkBlendOp(blend.blendOp);
      state.srcAlphaBlendFactor = toVkBlendFactor(blend.srcBlendAlpha);
      state.dstAlphaBlendFactor = toVkBlendFactor(blend.dstBlendAlpha);
      state.alphaBlendOp = toVkBlendOp(blend.blendOpAlpha);
    }
    // The write mask is applied whether or not blending is on.
    state.colorWriteMask = blend.renderTargetWriteMask;
    blendAttachments.push_back(state);
  }
  VkPipelineColorBlendStateCreateInfo colorBlend = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  colorBlend.logicOpEnable = desc.logicOpEnabled;
  // The logic op is converted even when it is disabled, so the field always holds a converted
  // value.
  colorBlend.logicOp = toVkLogicOp(desc.logicOp);
  colorBlend.attachmentCount = static_cast<uint32_t>(blendAttachments.size());
  colorBlend.pAttachments = blendAttachments.empty() ? nullptr : blendAttachments.data();
  if (desc.colorAttachmentRead)
  {
    // The render pass below is built with the same colorAttachmentRead flag, so the pipeline and
    // its pass stay compatible.
    colorBlend.flags = VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT;
  }

  // Both faces share the read mask, write mask and reference; only the operations and the compare
  // function differ.
  auto stencilFace = [&](const RenderStencilFaceDesc& face)
  {
    VkStencilOpState state = {};
    state.failOp = toVkStencilOp(face.failOp);
    state.passOp = toVkStencilOp(face.passOp);
    state.depthFailOp = toVkStencilOp(face.depthFailOp);
    state.compareOp = toVkCompareOp(face.compareFunction);
    state.compareMask = desc.stencilReadMask;
    state.writeMask = desc.stencilWriteMask;
    state.reference = desc.stencilReference;
    return state;
  };
  VkPipelineDepthStencilStateCreateInfo depthStencil = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  depthStencil.depthTestEnable = desc.depthEnabled;
  depthStencil.depthWriteEnable = desc.depthWriteEnabled;
  depthStencil.depthCompareOp = toVkCompareOp(desc.depthFunction);
  // The depth bounds test is off, so the 0 to 1 bounds are never used.
  depthStencil.depthBoundsTestEnable = VK_FALSE;
  depthStencil.minDepthBounds = 0.0f;
  depthStencil.maxDepthBounds = 1.0f;
  depthStencil.stencilTestEnable = desc.stencilEnabled;
  depthStencil.front = stencilFace(desc.stencilFrontFace);
  depthStencil.back = stencilFace(desc.stencilBackFace);

  std::vector<VkDynamicState>& dynamicStates = ResetScratch(t_dynamicStates);
  // Viewport and scissor are always dynamic, which is why the viewport state above carries only
  // counts.
  dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
  dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
  if (desc.dynamicDepthBiasEnabled)
  {
    dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
  }
  VkPipelineDynamicStateCreateInfo dynamicState = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamicState.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
  dynamicState.pDynamicStates = dynamicStates.data();

  // Formats go through the same conversion as the vertex attributes and feed the render pass only.
  std::vector<VkFormat>& formats = ResetScratch(t_targetFormats);
  for (uint32_t i = 0; i < targetCount; i++)
  {
    formats.push_back(toVkFormat(desc.renderTargetFormat[i]));
  }
  // Each pipeline builds its own render pass; if that fails the constructor returns before making
  // a pipeline, leaving vk null.
  renderPass = createRenderPass(device, formats.data(), targetCount, toVkFormat(desc.depthTargetFormat),
                                static_cast<VkSampleCountFlagBits>(sampleCount), desc.colorAttachmentRead);
  if (renderPass == VK_NULL_HANDLE)
  {
    return;
  }

  VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = static_cast<uint32_t>(stages.size());
  info.pStages = stages.data();
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &inputAssembly;
  info.pViewportState = &viewportState;
  info.pRasterizationState = &rasterization;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depthStencil;
  info.pColorBlendState = &colorBlend;
  info.pDynamicState = &dynamicState;
  info.layout = layoutHandle(desc.pipelineLayout);
  info.renderPass = renderPass;
  // The render pass has a single subpass.
  info.subpass = 0;
  const VkResult result = vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateGraphicsPipelines", result);
  }
}

VulkanGraphicsPipeline::~VulkanGraphicsPipeline()
{
  if (vk != VK_NULL_HANDLE)
  {
    vkDestroyPipeline(device->device, vk, nullptr);
    // Reset here because the base destructor runs next and destroys vk when it is set; without
    // this the pipeline would be destroyed twice.
    vk = VK_NULL_HANDLE;
  }
  if (renderPass != VK_NULL_HANDLE)
  {
    // The render pass belongs to this pipeline and is destroyed with it.
    vkDestroyRenderPass(device->device, renderPass, nullptr);
  }
}

VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice* device, const VkFormat* colorFormats,
                                                      uint32_t colorFormatCount, VkFormat depthFormat,
                                                      VkSampleCountFlagBits sampleCount, bool colorAttachmentRead)
{
  std::vector<VkAttachmentDescription>& attachments = ResetScratch(t_attachments);
  std::vector<VkAttachmentReference>& colorReferences = ResetScratch(t_colorReferences);
  for (uint32_t i = 0; i < colorFormatCount; i++)
  {
    VkAttachmentDescription attachment = {};
    attachment.format = colorFormats[i];
    attachment.samples = sampleCount;
    // Load and store keep the contents across the pass, and the initial and final layouts match
    // the subpass layout, so the pass makes no layout transitions.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments.push_back(attachment);
    colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
  }
  // The depth attachment comes right after the colors, so with two color targets it sits at index
  // 2; the reference is used only when a depth format is given.
  VkAttachmentReference depthReference = {colorFormatCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  const bool hasDepth = depthFormat != VK_FORMAT_UNDEFINED;
  if (hasDepth)
  {
    VkAttachmentDescription attachment = {};
    attachment.format = depthFormat;
    attachment.samples = sampleCount;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // Unlike the color attachments, the depth attachment also loads and stores stencil.
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments.push_back(attachment);
  }
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = colorFormatCount;
  subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
  subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;
  VkRenderPassCreateInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  info.attachmentCount = static_cast<uint32_t>(attachments.size());
  info.pAttachments = attachments.empty() ? nullptr : attachments.data();
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  // Declared here so it lives until vkCreateRenderPass has returned.
  VulkanReadableSubpass readable;
  if (colorAttachmentRead && colorFormatCount > 0)
  {
    // Applied only when at least one color target exists.
    MakeVulkanColorAttachmentReadable(info, attachments.data(), colorReferences.data(), subpass, readable);
  }
  VkRenderPass renderPass = VK_NULL_HANDLE;
  const VkResult result = vkCreateRenderPass(device->device, &info, nullptr, &renderPass);
  if (result != VK_SUCCESS)
  {
    PrintVulkanFailure("vkCreateRenderPass", result);
    // Failure gives a null pass, which the graphics constructor checks before building the
    // pipeline.
    return VK_NULL_HANDLE;
  }
  return renderPass;
}

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(device, Type::RAYTRACING)
{
  // Reserve the specialization storage first so the pointers placed below stay valid.
  size_t constantCount = 0;
  // Counts every constant and symbol so the vectors below can be reserved to full size up front.
  size_t symbolCount = 0;
  for (uint32_t l = 0; l < desc.librariesCount; l++)
  {
    for (uint32_t s = 0; s < desc.libraries[l].symbolsCount; s++)
    {
      constantCount += desc.libraries[l].symbols[s].specConstantsCount;
      symbolCount++;
    }
  }
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<uint32_t> data;
  std::vector<VkSpecializationInfo> specInfos;
  entries.reserve(constantCount);
  data.reserve(constantCount);
  // specInfos must not reallocate either, since each stage keeps a pointer to its back() element.
  specInfos.reserve(symbolCount);

  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
  std::unordered_map<std::string, uint32_t> stageIndices;
  // A general group names one stage and marks the hit slots unused.
  auto generalGroup = [](uint32_t stageIndex)
  {
    VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
    group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
    group.generalShader = stageIndex;
    group.closestHitShader = VK_SHADER_UNUSED_KHR;
    group.anyHitShader = VK_SHADER_UNUSED_KHR;
    group.intersectionShader = VK_SHADER_UNUSED_KHR;
    return group;
  };

  for (uint32_t l = 0; l < desc.librariesCount; l++)
  {
    const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
    const auto* shader = static_cast<const VulkanShader*>(library.shader);
    for (uint32_t s = 0; s < library.symbolsCount; s++)
    {
      const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
      // The program name is the export name when given, otherwise the import name.
      const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
      const uint32_t stageIndex = static_cast<uint32_t>(stages.size());
      // Raygen and miss symbols each get a general group in the order they appear; the index is
      // taken before the push, so the first such symbol is program 0 and the next is program 1.
      if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
          symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS)
      {
        nameProgramMap[name] = {static_cast<uint32_t>(groups.size())};
        groups.push_back(generalGroup(stageIndex));
      }
      VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      // Hit, intersection and callable symbols get a stage here but no group; hit shaders join
      // groups only through the hit groups below.
      stage.stage = toVkRaytracingStage(symbol.type);
      stage.module = shader->vk;
      // The import name is the shader's entry point inside the library module.
      stage.pName = symbol.importName;
      // Stages without constants keep a null specialization pointer.
      if (symbol.specConstantsCount > 0)
      {
        specInfos.emplace_back();
        stage.pSpecializationInfo =
            specialization(symbol.specConstants, symbol.specConstantsCount, entries, data, specInfos.back());
      }
      // A later symbol with the same name replaces the earlier one in the lookup, though both
      // stages remain in the array.
      stageIndices[name] = stageIndex;
      stages.push_back(stage);
    }
  }

  // A null or unknown name marks that hit-group slot as unused.
  auto stageOf = [&](const char* name)
  {
    if (name == nullptr)
    {
      return VK_SHADER_UNUSED_KHR;
    }
    auto found = stageIndices.find(name);
    return found != stageIndices.end() ? found->second : VK_SHADER_UNUSED_KHR;
  };
  for (uint32_t h = 0; h < desc.hitGroupsCount; h++)
  {
    const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
    VkRayTracingShaderGroupCreateInfoKHR group = {VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
    // Every hit group is created as a triangles hit group.
    group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
    group.generalShader = VK_SHADER_UNUSED_KHR;
    group.closestHitShader = stageOf(hitGroup.closestHitName);
    group.anyHitShader = stageOf(hitGroup.anyHitName);
    group.intersectionShader = stageOf(hitGroup.intersectionName);
    // Hit groups follow all the general groups, so with two raygen or miss symbols the first hit
    // group is program 2.
    nameProgramMap[hitGroup.hitGroupName] = {static_cast<uint32_t>(groups.size())};
    groups.push_back(group);
  }

  VkRayTracingPipelineCreateInfoKHR info = {VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
  info.stageCount = static_cast<uint32_t>(stages.size());
  info.pStages = stages.data();
  info.groupCount = static_cast<uint32_t>(groups.size());
  info.pGroups = groups.data();
  // The recursion depth from the description is passed through unchanged.
  info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
  info.layout = layoutHandle(desc.pipelineLayout);
  const VkResult result =
      vkCreateRayTracingPipelinesKHR(device->device, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
  if (result != VK_SUCCESS)
  {
    vk = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateRayTracingPipelinesKHR", result);
    return;
  }
  // groupCount is set only when the pipeline was created, so it stays at its initial value on
  // failure.
  groupCount = static_cast<uint32_t>(groups.size());
}

RenderPipelineProgram VulkanRaytracingPipeline::getProgram(const char* name) const
{
  // A null name is looked up as an empty string; any name not found gives program 0.
  auto found = nameProgramMap.find(name != nullptr ? name : "");
  return found != nameProgramMap.end() ? found->second : RenderPipelineProgram{0};
}

} // namespace easel
