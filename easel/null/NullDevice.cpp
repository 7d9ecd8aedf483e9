/*
 * Implements the render interface with objects that run nothing: the interface makes one device,
 * whose factories return objects that keep their descriptions or names and otherwise do nothing.
 * Buffers own real zeroed memory that map hands out, so uploads can be written and read back, and
 * each command list only counts its calls by kind from one begin to the next. Queues treat
 * submitted work as finished at once, and the swap chain has a fixed size. Buffers and textures
 * count their live views, and destroying one while any view remains prints a message and aborts
 * the process.
 */
#include "easel/null/NullDevice.h"

#include "easel/RenderCommon.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace easel
{
// Adds itself to the buffer's view count for its whole lifetime, so the buffer's destructor can
// tell whether any view outlived it; the format is stored and never read.
class NullBufferFormattedView final : public RenderBufferFormattedView
{
public:
  NullBufferFormattedView(const NullBuffer* buffer, RenderFormat format) : m_buffer(buffer), m_format(format)
  {
    ++m_buffer->m_views;
  }
  // The destructor reverses the count; the buffer is reached through a raw pointer, so it must
  // outlive this view.
  ~NullBufferFormattedView() override { --m_buffer->m_views; }

private:
  const NullBuffer* m_buffer;
  [[maybe_unused]] RenderFormat m_format;
};

namespace
{
// A resource released before its views: a programming error of the caller.
void checkNoLiveViews(const char* kind, const std::string& name, uint32_t views)
{
  // Zero views is the only passing case; any other count means views refer to memory about to be
  // freed, so the process stops instead of carrying on.
  if (views != 0)
  {
    std::fprintf(stderr, "Null %s \"%s\" destroyed while %u view(s) of it are alive.\n", kind, name.c_str(), views);
    // Flushed first because abort ends the process without the normal flushing of streams at exit.
    std::fflush(stderr);
    std::abort();
  }
}

class NullSampler final : public RenderSampler
{
public:
  explicit NullSampler(const RenderSamplerDesc& desc) : m_desc(desc) {}

private:
  [[maybe_unused]] RenderSamplerDesc m_desc;
};

class NullShader final : public RenderShader
{
public:
  // Copies the code bytes; with null data the copy is empty whatever size says, and a null entry
  // point becomes an empty string.
  NullShader(const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat format)
      : m_code(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data ? size : 0)),
        m_entryPoint(entryPointName ? entryPointName : ""), m_format(format)
  {
  }
  // Null names become empty strings, the same rule every setName in this file follows.
  void setName(const char* name) override { m_name = name ? name : ""; }

private:
  std::vector<uint8_t> m_code;
  std::string m_entryPoint;
  [[maybe_unused]] RenderShaderFormat m_format;
  std::string m_name;
};

class NullPipelineLayout final : public RenderPipelineLayout
{
public:
  explicit NullPipelineLayout(const RenderPipelineLayoutDesc& desc) : m_desc(desc) {}

private:
  [[maybe_unused]] RenderPipelineLayoutDesc m_desc;
};

class NullPipeline final : public RenderPipeline
{
public:
  NullPipeline() = default;
  // Raytracing programs are numbered in the order of the libraries' exports, then the hit groups.
  explicit NullPipeline(const RenderRaytracingPipelineDesc& desc)
  {
    // Libraries are walked in order and each library's symbols in order, so the numbering follows
    // the description's order exactly.
    for (uint32_t l = 0; l < desc.librariesCount; ++l)
    {
      const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
      for (uint32_t s = 0; s < library.symbolsCount; ++s)
      {
        const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
        // A symbol is listed under its export name, or its import name when no export name is
        // given; e.g. one library exporting rayGen and miss plus one hit group hitGroup numbers
        // them 0, 1 and 2.
        const char* name = symbol.exportName ? symbol.exportName : symbol.importName;
        m_programs.emplace_back(name ? name : "");
      }
    }
    for (uint32_t h = 0; h < desc.hitGroupsCount; ++h)
      m_programs.emplace_back(desc.hitGroups[h].hitGroupName ? desc.hitGroups[h].hitGroupName : "");
  }
  void setName(const char* name) override { m_name = name ? name : ""; }
  RenderPipelineProgram getProgram(const char* name) const override
  {
    // Returns the index of the first matching name, with null treated as the empty string; a name
    // not listed also yields 0, the same value as the first program.
    const auto it = std::find(m_programs.begin(), m_programs.end(), name ? name : "");
    return RenderPipelineProgram{it == m_programs.end() ? 0u : static_cast<uint32_t>(it - m_programs.begin())};
  }

private:
  std::vector<std::string> m_programs;
  std::string m_name;
};

class NullDescriptorSet final : public RenderDescriptorSet
{
public:
  explicit NullDescriptorSet(const RenderDescriptorSetDesc& desc) : m_desc(desc) {}
  // Bindings are accepted and dropped: nothing reads descriptors on this device.
  void setBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                 const RenderBufferFormattedView*) override
  {
  }
  void setTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
  void setSampler(uint32_t, const RenderSampler*) override {}
  void setAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
  void setEmpty(uint32_t) override {}

private:
  [[maybe_unused]] RenderDescriptorSetDesc m_desc;
};

class NullAccelerationStructure final : public RenderAccelerationStructure
{
public:
  explicit NullAccelerationStructure(const RenderAccelerationStructureDesc& desc) : m_desc(desc) {}

private:
  [[maybe_unused]] RenderAccelerationStructureDesc m_desc;
};

class NullPool final : public RenderPool
{
public:
  explicit NullPool(const RenderPoolDesc& desc) : m_desc(desc) {}
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override
  {
    return std::make_unique<NullBuffer>(desc);
  }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override
  {
    return std::make_unique<NullTexture>(desc);
  }

private:
  [[maybe_unused]] RenderPoolDesc m_desc;
};

class NullQueryPool final : public RenderQueryPool
{
public:
  // Holds count results, all zero; since queryResults does nothing, every value read back stays 0.
  explicit NullQueryPool(uint32_t count) : m_results(count, 0) {}
  void queryResults() override {}
  const uint64_t* getResults() const override { return m_results.data(); }
  uint32_t getCount() const override { return static_cast<uint32_t>(m_results.size()); }

private:
  std::vector<uint64_t> m_results;
};

class NullCommandFence final : public RenderCommandFence
{
};

class NullCommandSemaphore final : public RenderCommandSemaphore
{
};

class NullFramebuffer final : public RenderFramebuffer
{
public:
  explicit NullFramebuffer(const RenderFramebufferDesc& desc)
  {
    // Takes its size from the first colour attachment, or the depth attachment when there is none;
    // an attachment that is not a NullTexture, or no attachment at all, leaves the size 0 by 0.
    const RenderTexture* first = desc.colorAttachmentsCount > 0 ? desc.colorAttachments[0] : desc.depthAttachment;
    if (const auto* texture = dynamic_cast<const NullTexture*>(first))
    {
      m_width = texture->getDesc().width;
      m_height = texture->getDesc().height;
    }
  }
  uint32_t getWidth() const override { return m_width; }
  uint32_t getHeight() const override { return m_height; }

private:
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

// A swap chain of a fixed size whose images are null textures; acquiring and presenting take turns.
class NullSwapChain final : public RenderSwapChain
{
public:
  static constexpr uint32_t Width = 640;
  static constexpr uint32_t Height = 480;

  // Makes at least one image even when the description asks for zero, which keeps the modulo in
  // acquireTexture from dividing by zero; each image is a render target in the chain's format at
  // 640 by 480.
  explicit NullSwapChain(const RenderSwapChainDesc& desc) : m_desc(desc)
  {
    RenderTextureDesc texture;
    texture.dimension = RenderTextureDimension::TEXTURE_2D;
    texture.width = Width;
    texture.height = Height;
    texture.format = desc.format;
    texture.flags = RenderTextureFlag::RENDER_TARGET;
    for (uint32_t i = 0; i < std::max(desc.textureCount, 1u); ++i)
      m_textures.push_back(std::make_unique<NullTexture>(texture));
  }
  // Presenting, waiting and resizing all succeed at once, and the chain never reports that it
  // needs a resize or is empty.
  bool present(uint32_t, RenderCommandSemaphore* const*, uint32_t) override { return true; }
  void wait() override {}
  bool resize() override { return true; }
  bool needsResize() const override { return false; }
  void setVsyncEnabled(bool vsyncEnabled) override { m_vsync = vsyncEnabled; }
  bool isVsyncEnabled() const override { return m_vsync; }
  uint32_t getWidth() const override { return Width; }
  uint32_t getHeight() const override { return Height; }
  RenderTexture* getTexture(uint32_t textureIndex) override
  {
    return textureIndex < m_textures.size() ? m_textures[textureIndex].get() : nullptr;
  }
  uint32_t getTextureCount() const override { return static_cast<uint32_t>(m_textures.size()); }
  bool acquireTexture(RenderCommandSemaphore*, uint32_t* textureIndex) override
  {
    // Hands indices out in turn whether or not the caller takes the result: with three images the
    // calls return 0, 1, 2, 0 and so on. The semaphore is ignored since nothing runs.
    if (textureIndex)
      *textureIndex = m_next;
    m_next = (m_next + 1) % getTextureCount();
    return true;
  }
  RenderWindow getWindow() const override { return m_desc.window; }
  bool isEmpty() const override { return false; }
  uint32_t getRefreshRate() const override { return 60; }

private:
  RenderSwapChainDesc m_desc;
  std::vector<std::unique_ptr<NullTexture>> m_textures;
  uint32_t m_next = 0;
  bool m_vsync = true;
};

class NullCommandQueue final : public RenderCommandQueue
{
public:
  explicit NullCommandQueue(RenderCommandListType type) : m_type(type) {}
  // Lists take the queue's type; the queue keeps no record of the lists it made.
  std::unique_ptr<RenderCommandList> createCommandList() override { return std::make_unique<NullCommandList>(m_type); }
  std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override
  {
    return std::make_unique<NullSwapChain>(desc);
  }
  // Nothing runs: the work is done as soon as it is submitted.
  void executeCommandLists(const RenderCommandList* const*, uint32_t, RenderCommandSemaphore* const*, uint32_t,
                           RenderCommandSemaphore* const*, uint32_t, RenderCommandFence*) override
  {
  }
  // Waiting returns at once because every submission is already complete.
  void waitForCommandFence(RenderCommandFence*) override {}

private:
  RenderCommandListType m_type;
};

class NullDevice final : public RenderDevice
{
public:
  NullDevice()
  {
    // Reports itself as a CPU device under the same name as the single entry the interface lists.
    m_description.name = "Null Device";
    m_description.type = RenderDeviceType::CPU;
  }
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override
  {
    return std::make_unique<NullDescriptorSet>(desc);
  }
  std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                             RenderShaderFormat format) override
  {
    return std::make_unique<NullShader>(data, size, entryPointName, format);
  }
  std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override
  {
    return std::make_unique<NullSampler>(desc);
  }
  std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc&) override
  {
    return std::make_unique<NullPipeline>();
  }
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override
  {
    // Returns null for a description that RenderGraphicsPipelineSupported rejects against this
    // device's default-constructed capabilities, so callers must handle a null pipeline here too.
    if (!RenderGraphicsPipelineSupported(desc, m_capabilities))
      return nullptr;
    return std::make_unique<NullPipeline>();
  }
  std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                           const RenderPipeline*) override
  {
    return std::make_unique<NullPipeline>(desc);
  }
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override
  {
    return std::make_unique<NullCommandQueue>(type);
  }
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override
  {
    return std::make_unique<NullBuffer>(desc);
  }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override
  {
    return std::make_unique<NullTexture>(desc);
  }
  std::unique_ptr<RenderAccelerationStructure>
  createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override
  {
    return std::make_unique<NullAccelerationStructure>(desc);
  }
  std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override
  {
    return std::make_unique<NullPool>(desc);
  }
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override
  {
    return std::make_unique<NullPipelineLayout>(desc);
  }
  std::unique_ptr<RenderCommandFence> createCommandFence() override { return std::make_unique<NullCommandFence>(); }
  std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override
  {
    return std::make_unique<NullCommandSemaphore>();
  }
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override
  {
    // Same check as for pipelines: an unsupported attachment combination gives null instead of a
    // framebuffer.
    if (!RenderFramebufferSupported(desc, m_capabilities))
      return nullptr;
    return std::make_unique<NullFramebuffer>(desc);
  }
  std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override
  {
    return std::make_unique<NullQueryPool>(queryCount);
  }
  void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                 uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override
  {
    // Starts from an empty info so no earlier values survive; each mesh counts triangles from its
    // indices, or from its vertices when it has none, e.g. 36 indices plus a mesh of 10 unindexed
    // vertices give 12 + 3 = 15 primitives, remainders dropped.
    buildInfo = RenderBottomLevelASBuildInfo{};
    buildInfo.geometryCount = meshCount;
    for (uint32_t i = 0; i < meshCount; ++i)
      buildInfo.primitiveCount += (meshes[i].indexCount ? meshes[i].indexCount : meshes[i].vertexCount) / 3;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
  }
  void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                              uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override
  {
    buildInfo = RenderTopLevelASBuildInfo{};
    buildInfo.instanceCount = instanceCount;
    // Stores the instances as their raw bytes; the copy is skipped for zero instances, so a null
    // pointer is acceptable then.
    buildInfo.instancesBufferData.resize(sizeof(RenderTopLevelASInstance) * instanceCount);
    if (instanceCount)
      std::memcpy(buildInfo.instancesBufferData.data(), instances, buildInfo.instancesBufferData.size());
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
  }
  void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups&,
                                 const RenderPipeline*, RenderDescriptorSet* const*) override
  {
    // Leaves the table info empty; the groups, pipeline and sets are not examined.
    tableInfo = RenderShaderBindingTableInfo{};
  }
  const RenderDeviceCapabilities& getCapabilities() const override { return m_capabilities; }
  const RenderDeviceDescription& getDescription() const override { return m_description; }
  // Reports single sampling only, for every format, so a caller choosing a sample count from this
  // query stays at one sample.
  uint32_t getSampleCountsSupported(RenderFormat) const override { return RenderSampleCounts::COUNT_1; }

private:
  RenderDeviceCapabilities m_capabilities;
  RenderDeviceDescription m_description;
};

class NullInterface final : public RenderInterface
{
public:
  // Offers a single device name and reports SPIR-V as the shader format; createDevice ignores the
  // requested name and returns a new null device on each call.
  NullInterface() : m_names{"Null Device"} { m_capabilities.shaderFormat = RenderShaderFormat::SPIRV; }
  std::unique_ptr<RenderDevice> createDevice(const std::string&) override { return std::make_unique<NullDevice>(); }
  const std::vector<std::string>& getDeviceNames() const override { return m_names; }
  const RenderInterfaceCapabilities& getCapabilities() const override { return m_capabilities; }

private:
  std::vector<std::string> m_names;
  RenderInterfaceCapabilities m_capabilities;
};

} // namespace

std::unique_ptr<RenderInterface> CreateNullInterface()
{
  // Each call makes an independent interface with its own device list.
  return std::make_unique<NullInterface>();
}

// The buffer's memory is desc.size zero bytes for its whole life, and map returns this storage.
NullBuffer::NullBuffer(const RenderBufferDesc& desc) : m_desc(desc), m_bytes(desc.size, 0) {}

NullBuffer::~NullBuffer()
{
  checkNoLiveViews("buffer", m_name, m_views);
}

void* NullBuffer::map(uint32_t, const RenderRange*)
{
  // Every map returns the same storage whatever the subresource or range, so writes through it
  // stay and later maps see them; maps are counted, not checked for nesting.
  ++m_mapped;
  return m_bytes.data();
}

void NullBuffer::unmap(uint32_t, const RenderRange*)
{
  // An unmatched unmap leaves the count at zero instead of wrapping the unsigned counter.
  if (m_mapped)
    --m_mapped;
}

std::unique_ptr<RenderBufferFormattedView> NullBuffer::createBufferFormattedView(RenderFormat format)
{
  return std::make_unique<NullBufferFormattedView>(this, format);
}

void NullBuffer::setName(const char* name)
{
  m_name = name ? name : "";
}

uint64_t NullBuffer::getDeviceAddress() const
{
  // The device address is the host address of the buffer's bytes, so distinct live buffers with
  // storage have distinct addresses.
  return reinterpret_cast<uint64_t>(m_bytes.data());
}

NullTexture::NullTexture(const RenderTextureDesc& desc) : m_desc(desc) {}

NullTexture::~NullTexture()
{
  checkNoLiveViews("texture", m_name, m_views);
}

std::unique_ptr<RenderTextureView> NullTexture::createTextureView(const RenderTextureViewDesc& desc)
{
  return std::make_unique<NullTextureView>(this, desc);
}

void NullTexture::setName(const char* name)
{
  m_name = name ? name : "";
}

void NullCommandList::begin()
{
  // Resetting here means the counts cover only the calls since the latest begin, with begins
  // always 1 afterwards; end keeps them for reading.
  m_counts = NullCommandCounts{};
  ++m_counts.begins;
  m_recording = true;
}

void NullCommandList::end()
{
  ++m_counts.ends;
  m_recording = false;
}

void NullCommandList::barriers(uint32_t, const RenderBufferBarrier*, uint32_t, const RenderTextureBarrier*, uint32_t)
{
  // One barrier call counts once, however many buffer and texture barriers it carries.
  ++m_counts.barriers;
}

void NullCommandList::dispatch(uint32_t, uint32_t, uint32_t)
{
  // Dispatches and ray traces are counted apart.
  ++m_counts.dispatches;
}

void NullCommandList::traceRays(uint32_t, uint32_t, uint32_t, RenderBufferReference,
                                const RenderShaderBindingGroupsInfo&)
{
  ++m_counts.traces;
}

void NullCommandList::drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t)
{
  // Indexed and non-indexed draws share the draws counter.
  ++m_counts.draws;
}

void NullCommandList::drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t)
{
  ++m_counts.draws;
}

void NullCommandList::setPipeline(const RenderPipeline*)
{
  // All state-setting calls share the states counter, so a test sees how many were made but not
  // which ones.
  ++m_counts.states;
}

void NullCommandList::setComputePipelineLayout(const RenderPipelineLayout*)
{
  ++m_counts.states;
}

void NullCommandList::setComputePushConstants(uint32_t, const void*, uint32_t, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setComputeDescriptorSet(RenderDescriptorSet*, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout*)
{
  ++m_counts.states;
}

void NullCommandList::setGraphicsPushConstants(uint32_t, const void*, uint32_t, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setGraphicsDescriptorSet(RenderDescriptorSet*, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout*)
{
  ++m_counts.states;
}

void NullCommandList::setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setRaytracingDescriptorSet(RenderDescriptorSet*, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setIndexBuffer(const RenderIndexBufferView*)
{
  ++m_counts.states;
}

void NullCommandList::setVertexBuffers(uint32_t, const RenderVertexBufferView*, uint32_t, const RenderInputSlot*,
                                       uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setViewports(const RenderViewport*, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setScissors(const RenderRect*, uint32_t)
{
  ++m_counts.states;
}

void NullCommandList::setFramebuffer(const RenderFramebuffer*)
{
  ++m_counts.states;
}

void NullCommandList::setDepthBias(float, float, float)
{
  ++m_counts.states;
}

void NullCommandList::clearColor(uint32_t, RenderColor, const RenderRect*, uint32_t)
{
  // Colour and depth clears share one counter.
  ++m_counts.clears;
}

void NullCommandList::clearDepth(bool, bool, float, uint32_t, const RenderRect*, uint32_t)
{
  ++m_counts.clears;
}

void NullCommandList::copyBufferRegion(RenderBufferReference, RenderBufferReference, uint64_t)
{
  // Buffer and texture copies, whole or by region, all add to copies.
  ++m_counts.copies;
}

void NullCommandList::copyTextureRegion(const RenderTextureCopyLocation&, const RenderTextureCopyLocation&, uint32_t,
                                        uint32_t, uint32_t, const RenderBox*)
{
  ++m_counts.copies;
}

void NullCommandList::copyBuffer(const RenderBuffer*, const RenderBuffer*)
{
  ++m_counts.copies;
}

void NullCommandList::copyTexture(const RenderTexture*, const RenderTexture*)
{
  ++m_counts.copies;
}

void NullCommandList::resolveTexture(const RenderTexture*, const RenderTexture*)
{
  // Resolves count as copies too.
  ++m_counts.copies;
}

void NullCommandList::resolveTextureRegion(const RenderTexture*, uint32_t, uint32_t, const RenderTexture*,
                                           const RenderRect*, RenderResolveMode)
{
  ++m_counts.copies;
}

void NullCommandList::buildBottomLevelAS(const RenderAccelerationStructure*, RenderBufferReference,
                                         const RenderBottomLevelASBuildInfo&)
{
  // Bottom- and top-level builds share one counter.
  ++m_counts.builds;
}

void NullCommandList::buildTopLevelAS(const RenderAccelerationStructure*, RenderBufferReference, RenderBufferReference,
                                      const RenderTopLevelASBuildInfo&)
{
  ++m_counts.builds;
}

void NullCommandList::discardTexture(const RenderTexture*)
{
  ++m_counts.discards;
}

void NullCommandList::resetQueryPool(const RenderQueryPool*, uint32_t, uint32_t)
{
  // Query resets and timestamps share the queries counter.
  ++m_counts.queries;
}

void NullCommandList::writeTimestamp(const RenderQueryPool*, uint32_t)
{
  ++m_counts.queries;
}

} // namespace easel
