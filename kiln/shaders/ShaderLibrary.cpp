/*
 * Builds the renderer's fixed pipelines: samplers, layouts, and compute or full-screen graphics
 * pipelines for the LibraryPipeline entries of ShaderLibrary. The file-local Creator holds one
 * device and shader format. For each entry, layout fills the PipelineLayoutBuilder with descriptor
 * sets and a push-constant size, createLayout makes a layout from those contents at once, and
 * pipeline creation is queued as a job. createPipelines runs every queued job across threads and
 * returns when all are done, so the local shaders and descriptor sets the jobs refer to stay alive
 * for them. setupMultisamplingShaders puts new objects into the sample-count-dependent entries,
 * releasing what they held.
 */
#include "kiln/shaders/ShaderLibrary.h"

#include "common/refusals.h"
#include "kiln/base/RendererDescriptorSets.h"
#include "kiln/shaders/LibraryDescriptorSets.h"
#include "kiln/shaders/PipelineLayoutBuilder.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderCode.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <functional>
#include <initializer_list>
#include <thread>
#include <tuple>
#include <vector>

namespace Kiln
{
namespace
{

using easel::RenderShaderStageFlag::COMPUTE;
using easel::RenderShaderStageFlag::PIXEL;

// Creates shaders in the interface's format and pipelines on one device. Layouts are made at once; pipelines are
// queued and made by createPipelines on several threads (each one is a shader compile on a software device).
class Creator
{
public:
  // Every shader this creator makes uses the format the interface reports.
  Creator(easel::RenderInterface* renderInterface, easel::RenderDevice* device)
      : m_device(device), m_format(renderInterface->getCapabilities().shaderFormat)
  {
  }

  // shaderCode yields the code embedded for m_format, which the device turns into a shader object.
  std::unique_ptr<easel::RenderShader> shader(ShaderId id) const
  {
    const ShaderCode code = shaderCode(id, m_format);
    return m_device->createShader(code.data, code.size, code.entryPoint, m_format);
  }

  // Starts a layout with the given sets in set-index order and at most one push-constant range.
  PipelineLayoutBuilder& layout(std::initializer_list<const DescriptorSetBuilder*> sets, uint32_t pushSize,
                                uint32_t stages)
  {
    // Only pointers are kept, so the sets passed here must outlive the createLayout calls that
    // follow.
    m_sets.assign(sets.begin(), sets.end());
    m_pushSize = pushSize;
    m_builder.begin(false, false);
    if (pushSize != 0)
    {
      // A push size of 0 adds no range; 16, for example, adds one 16-byte range visible to the
      // given stages.
      m_builder.addPushConstant(0, 0, 0, pushSize, stages);
    }
    for (const DescriptorSetBuilder* set : sets)
    {
      // Sets are added in list order, so set index i is the i-th builder in the list.
      m_builder.addDescriptorSet(set->desc());
    }
    m_builder.end();
    return m_builder;
  }

  // The layout from the current builder contents, for the entry, which keeps a copy of its sets' layouts.
  std::unique_ptr<easel::RenderPipelineLayout> createLayout(LibraryPipeline& entry) const
  {
    // The builders passed to layout are locals of the setup functions, so the entry keeps its own
    // copies; clearing first makes a repeated call replace rather than append.
    entry.sets.clear();
    for (const DescriptorSetBuilder* set : m_sets)
    {
      entry.sets.push_back(std::make_unique<DescriptorSetBuilder>());
      entry.sets.back()->copyLayout(*set);
    }
    entry.pushConstantSize = m_pushSize;
    // Each call makes a new layout object, so entries built from the same builder contents still
    // each own one.
    return m_device->createPipelineLayout(m_builder.desc());
  }

  std::unique_ptr<easel::RenderPipeline> computePipeline(const easel::RenderPipelineLayout* layout, ShaderId id) const
  {
    // The shader object only has to live while the pipeline is created and is released on return.
    const std::unique_ptr<easel::RenderShader> computeShader = shader(id);
    easel::RenderComputePipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.computeShader = computeShader.get();
    return m_device->createComputePipeline(desc);
  }

  void compute(LibraryPipeline& entry, ShaderId id)
  {
    // The entry is captured by reference and its pipelineLayout is read when the job runs, so the
    // layout must already be set; computeEntry and the explicit createLayout calls do this before
    // queueing.
    queue([this, &entry, id] { entry.pipeline = computePipeline(entry.pipelineLayout.get(), id); });
  }

  // A job that makes one pipeline; it may run on another thread before createPipelines returns.
  void queue(std::function<void()> job) { m_jobs.push_back(std::move(job)); }

  // Runs the queued jobs on up to one thread per hardware thread and returns once all are done.
  void createPipelines()
  {
    // fetch-and-increment gives each job index to exactly one thread; a thread stops once its
    // index passes the last job.
    std::atomic<size_t> next = 0;
    const auto work = [&]
    {
      for (size_t i = next++; i < m_jobs.size(); i = next++)
      {
        m_jobs[i]();
      }
    };
    // One thread per hardware thread minus the caller, capped by the job count: 16 hardware
    // threads and 10 jobs give 9 helpers plus the calling thread; a hardware_concurrency of 0
    // counts as 1.
    const size_t helpers = std::min<size_t>(std::max(std::thread::hardware_concurrency(), 1u), m_jobs.size()) - 1;
    {
      // The jobs get done with the helpers the system would start, or none.
      const std::vector<std::jthread> threads = vesk::start_helpers("Kiln Pipelines", helpers, [&](size_t) { work(); });
      // The calling thread also works; leaving the block destroys the std::jthread objects, which
      // joins them, so every job has finished before m_jobs is cleared.
      work();
    }
    // Emptied so a later batch on the same creator does not run these jobs again.
    m_jobs.clear();
  }

  // A compute entry with its own layout from the current builder contents.
  void computeEntry(LibraryPipeline& entry, ShaderId id)
  {
    // Made before the job is queued because the job reads entry.pipelineLayout.
    entry.pipelineLayout = createLayout(entry);
    compute(entry, id);
  }

  easel::RenderDevice* device() const { return m_device; }

private:
  easel::RenderDevice* m_device;
  easel::RenderShaderFormat m_format;
  PipelineLayoutBuilder m_builder;
  std::vector<const DescriptorSetBuilder*> m_sets;
  uint32_t m_pushSize = 0;
  std::vector<std::function<void()>> m_jobs;
};

// The full-screen state: one colour target, no depth, no blending, one sample, no vertex input.
easel::RenderGraphicsPipelineDesc fullScreenDesc(const easel::RenderPipelineLayout* layout,
                                                 const easel::RenderShader* vertexShader,
                                                 const easel::RenderShader* pixelShader, easel::RenderFormat format)
{
  easel::RenderGraphicsPipelineDesc desc;
  desc.pipelineLayout = layout;
  desc.vertexShader = vertexShader;
  desc.pixelShader = pixelShader;
  desc.depthFunction = easel::RenderComparisonFunction::NEVER;
  desc.primitiveTopology = easel::RenderPrimitiveTopology::TRIANGLE_LIST;
  desc.cullMode = easel::RenderCullMode::NONE;
  desc.frontFace = easel::RenderFrontFace::CLOCKWISE;
  desc.renderTargetCount = 1;
  desc.renderTargetFormat[0] = format;
  // ONE, ZERO and ADD pass the source through unchanged, so switching blending on without other
  // changes would still give plain writes.
  easel::RenderBlendDesc& blend = desc.renderTargetBlend[0];
  blend.blendEnabled = false;
  blend.srcBlend = easel::RenderBlend::ONE;
  blend.dstBlend = easel::RenderBlend::ZERO;
  blend.blendOp = easel::RenderBlendOperation::ADD;
  blend.srcBlendAlpha = easel::RenderBlend::ONE;
  blend.dstBlendAlpha = easel::RenderBlend::ZERO;
  blend.blendOpAlpha = easel::RenderBlendOperation::ADD;
  blend.renderTargetWriteMask = easel::RenderColorWriteEnable::ALL;
  return desc;
}

// Makes the entry's graphics pipeline and notes the targets it draws into.
std::unique_ptr<easel::RenderPipeline> createGraphics(easel::RenderDevice* device, LibraryPipeline& entry,
                                                      const easel::RenderGraphicsPipelineDesc& desc)
{
  // The job sets these on whichever thread runs it, recording the target format, the presence of
  // depth and the sample count that draws with this pipeline need.
  entry.colorFormat = desc.renderTargetFormat[0];
  // True only when a depth format was set, as addDepthWrite does.
  entry.depthTarget = desc.depthTargetFormat != easel::RenderFormat::UNKNOWN;
  entry.sampleCount = desc.multisampling.sampleCount;
  return device->createGraphicsPipeline(desc);
}

void addDepthWrite(easel::RenderGraphicsPipelineDesc& desc)
{
  desc.depthEnabled = true;
  desc.depthWriteEnabled = true;
  // ALWAYS makes every fragment write its depth, whatever the target held before.
  desc.depthFunction = easel::RenderComparisonFunction::ALWAYS;
  desc.depthTargetFormat = easel::RenderFormat::D32_FLOAT;
}

void addAlphaBlending(easel::RenderGraphicsPipelineDesc& desc)
{
  easel::RenderBlendDesc& blend = desc.renderTargetBlend[0];
  blend.blendEnabled = true;
  // Colour is src × srcAlpha + dst × (1 − srcAlpha); alpha is src + dst × (1 − srcAlpha).
  blend.srcBlend = easel::RenderBlend::SRC_ALPHA;
  blend.dstBlend = easel::RenderBlend::INV_SRC_ALPHA;
  blend.blendOp = easel::RenderBlendOperation::ADD;
  blend.srcBlendAlpha = easel::RenderBlend::ONE;
  blend.dstBlendAlpha = easel::RenderBlend::INV_SRC_ALPHA;
  blend.blendOpAlpha = easel::RenderBlendOperation::ADD;
}

void createSamplers(easel::RenderDevice* device, SamplerSet& set, bool linear)
{
  using Mode = easel::RenderTextureAddressMode;
  // Each row gives the U mode, then the V mode, with U as the outer order: row 1 is wrap U with
  // mirror V, and the last row is border on both.
  static constexpr Mode Modes[SamplerSet::Count][2] = {
      {Mode::WRAP, Mode::WRAP},     {Mode::WRAP, Mode::MIRROR},   {Mode::WRAP, Mode::CLAMP},
      {Mode::MIRROR, Mode::WRAP},   {Mode::MIRROR, Mode::MIRROR}, {Mode::MIRROR, Mode::CLAMP},
      {Mode::CLAMP, Mode::WRAP},    {Mode::CLAMP, Mode::MIRROR},  {Mode::CLAMP, Mode::CLAMP},
      {Mode::BORDER, Mode::BORDER},
  };
  for (uint32_t i = 0; i < SamplerSet::Count; i++)
  {
    easel::RenderSamplerDesc desc;
    desc.minFilter = linear ? easel::RenderFilter::LINEAR : easel::RenderFilter::NEAREST;
    desc.magFilter = desc.minFilter;
    desc.mipmapMode = easel::RenderMipmapMode::LINEAR;
    desc.addressU = Modes[i][0];
    desc.addressV = Modes[i][1];
    desc.addressW = Mode::CLAMP;
    // The negative bias picks a slightly more detailed mip level than the footprint alone would.
    desc.mipLODBias = -0.25f;
    desc.maxAnisotropy = 16;
    // Anisotropic filtering is enabled only for the linear set, up to 16 samples.
    desc.anisotropyEnabled = linear;
    desc.comparisonFunc = easel::RenderComparisonFunction::NEVER;
    desc.comparisonEnabled = false;
    desc.borderColor = easel::RenderBorderColor::OPAQUE_BLACK;
    desc.minLOD = 0.0f;
    desc.maxLOD = FLT_MAX;
    desc.shaderVisibility = easel::RenderShaderVisibility::ALL;
    // set.samplers[i] uses the same index as the table row, so a slot's address modes are fixed by
    // its position.
    set.samplers[i] = device->createSampler(desc);
  }
}

} // namespace

LibraryPipeline::~LibraryPipeline()
{
  // The layout is released before the pipeline, an order set here rather than left to member
  // order.
  pipelineLayout.reset();
  pipeline.reset();
}

ShaderLibrary::ShaderLibrary(bool hdr, bool hardwareResolve) : usesHDR(hdr), usesHardwareResolve(hardwareResolve) {}

ShaderLibrary::~ShaderLibrary() = default;

easel::RenderFormat ShaderLibrary::colorFormat() const
{
  // The colour target follows the HDR choice made at construction.
  return RasterShader::colorTargetFormat(usesHDR);
}

std::array<LibraryPipeline*, 36> ShaderLibrary::entries()
{
  // The 36 entries in a fixed order, for callers that walk every one.
  return {&bicubic,
          &boxFilter,
          &compose,
          &visualization,
          &fbChangesClear,
          &fbChangesDrawColor,
          &fbChangesDrawDepth,
          &fbChangesDecodeCompare,
          &fbChangesDecode,
          &fbReinterpret,
          &fbWriteColor,
          &fbWriteDepth,
          &fbWriteDepthMS,
          &textureFilter,
          &histogramAverage,
          &histogramClear,
          &histogramSet,
          &idle,
          &luminanceHistogram,
          &postProcess,
          &rspModify,
          &rspProcess,
          &rspSmoothNormal,
          &rspVertexTestZ,
          &rspVertexTestZMS,
          &rspWorld,
          &rtCopyColorToDepth,
          &rtCopyDepthToColor,
          &rtCopyColorToDepthMS,
          &rtCopyDepthToColorMS,
          &textureDecode,
          &textureCopy,
          &textureResolve,
          &videoInterfaceLinear,
          &videoInterfaceNearest,
          &videoInterfacePixelScaling};
}

void ShaderLibrary::setupSamplers(easel::RenderDevice* device)
{
  // Both sampler sets must exist before any descriptor set that takes them is built, so
  // setupCommonShaders calls this first.
  createSamplers(device, nearestSamplers, false);
  createSamplers(device, linearSamplers, true);
}

void ShaderLibrary::setupCommonShaders(easel::RenderInterface* renderInterface, easel::RenderDevice* device)
{
  Creator creator(renderInterface, device);
  setupSamplers(device);
  // One full-screen vertex shader serves every graphics job below; it lives until createPipelines
  // returns at the end.
  const std::unique_ptr<easel::RenderShader> vertexShader = creator.shader(ShaderId::FullScreenVS);

  const BicubicDescriptorSet bicubicSet(*this, nullptr);
  creator.layout({&bicubicSet}, 16, COMPUTE);
  creator.computeEntry(bicubic, ShaderId::BicubicCS);

  const BoxFilterDescriptorSet boxFilterSet(nullptr);
  creator.layout({&boxFilterSet}, 24, COMPUTE);
  creator.computeEntry(boxFilter, ShaderId::BoxFilterCS);

  const ComposeDescriptorSet composeSet(*this, nullptr);
  creator.layout({&composeSet}, 0, 0);
  compose.pipelineLayout = creator.createLayout(compose);
  // The job captures locals by reference; they live until the createPipelines call at the end of
  // this function returns.
  creator.queue(
      [&]
      {
        const std::unique_ptr<easel::RenderShader> pixelShader = creator.shader(ShaderId::ComposePS);
        easel::RenderGraphicsPipelineDesc desc =
            fullScreenDesc(compose.pipelineLayout.get(), vertexShader.get(), pixelShader.get(),
                           easel::RenderFormat::R32G32B32A32_FLOAT);
        addAlphaBlending(desc);
        compose.pipeline = createGraphics(device, compose, desc);
      });

  // Idle runs with an empty layout: no sets and no push constants.
  creator.layout({}, 0, 0);
  creator.computeEntry(idle, ShaderId::IdleCS);

  const FramebufferChangeDescriptorSet changeSet(nullptr);
  creator.layout({&changeSet}, 0, 0);
  creator.computeEntry(fbChangesClear, ShaderId::FbChangesClearCS);

  const FramebufferChangeCopyDescriptorSet changeCopySet(nullptr);
  const ScratchTextureDescriptorSet scratchSet(nullptr);
  creator.layout({&changeCopySet, &scratchSet}, 36, COMPUTE);
  // The two decode entries share builder contents but each gets its own layout, and both are made
  // before either job is queued.
  fbChangesDecodeCompare.pipelineLayout = creator.createLayout(fbChangesDecodeCompare);
  fbChangesDecode.pipelineLayout = creator.createLayout(fbChangesDecode);
  creator.compute(fbChangesDecodeCompare, ShaderId::FbChangesDecodeCompareCS);
  creator.compute(fbChangesDecode, ShaderId::FbChangesDecodeCS);

  const FbReinterpretDescriptorSet reinterpretSet(nullptr);
  creator.layout({&reinterpretSet}, 56, COMPUTE);
  creator.computeEntry(fbReinterpret, ShaderId::FbReinterpretCS);

  const FramebufferChangeWriteDescriptorSet writeSet(nullptr);
  const FramebufferChangeReadDescriptorSet readSet(nullptr);
  creator.layout({&writeSet, &readSet}, 36, COMPUTE);
  // The three write entries share the write and read sets and a 36-byte push range, each with its
  // own layout.
  fbWriteColor.pipelineLayout = creator.createLayout(fbWriteColor);
  fbWriteDepth.pipelineLayout = creator.createLayout(fbWriteDepth);
  fbWriteDepthMS.pipelineLayout = creator.createLayout(fbWriteDepthMS);
  creator.compute(fbWriteColor, ShaderId::FbWriteColorCS);
  creator.compute(fbWriteDepth, ShaderId::FbWriteDepthCS);
  creator.compute(fbWriteDepthMS, ShaderId::FbWriteDepthMSCS);

  const TextureFilterDescriptorSet textureFilterSet(*this, nullptr);
  creator.layout({&textureFilterSet}, 16, COMPUTE);
  creator.computeEntry(textureFilter, ShaderId::TextureFilterCS);

  const HistogramAverageDescriptorSet histogramAverageSet(nullptr);
  creator.layout({&histogramAverageSet}, 20, COMPUTE);
  creator.computeEntry(histogramAverage, ShaderId::HistogramAverageCS);

  const HistogramClearDescriptorSet histogramClearSet(nullptr);
  creator.layout({&histogramClearSet}, 0, 0);
  creator.computeEntry(histogramClear, ShaderId::HistogramClearCS);

  const HistogramSetDescriptorSet histogramSetSet(nullptr);
  creator.layout({&histogramSetSet}, 4, COMPUTE);
  creator.computeEntry(histogramSet, ShaderId::HistogramSetCS);

  const LuminanceHistogramDescriptorSet luminanceHistogramSet(nullptr);
  creator.layout({&luminanceHistogramSet}, 16, COMPUTE);
  creator.computeEntry(luminanceHistogram, ShaderId::LuminanceHistogramCS);

  const RSPModifyDescriptorSet modifySet(nullptr);
  creator.layout({&modifySet}, 4, COMPUTE);
  creator.computeEntry(rspModify, ShaderId::RSPModifyCS);

  const RSPProcessDescriptorSet processSet(nullptr);
  creator.layout({&processSet}, 16, COMPUTE);
  creator.computeEntry(rspProcess, ShaderId::RSPProcessCS);

  const SmoothNormalDescriptorSet smoothNormalSet(nullptr);
  creator.layout({&smoothNormalSet}, 8, COMPUTE);
  creator.computeEntry(rspSmoothNormal, ShaderId::RSPSmoothNormalCS);

  const RSPWorldDescriptorSet worldSet(nullptr);
  creator.layout({&worldSet}, 16, COMPUTE);
  creator.computeEntry(rspWorld, ShaderId::RSPWorldCS);

  const TextureCopyDescriptorSet copySet(nullptr);
  creator.layout({&copySet}, 16, PIXEL);
  textureCopy.pipelineLayout = creator.createLayout(textureCopy);
  creator.queue(
      [&]
      {
        const std::unique_ptr<easel::RenderShader> pixelShader = creator.shader(ShaderId::TextureCopyPS);
        textureCopy.pipeline = createGraphics(
            device, textureCopy,
            fullScreenDesc(textureCopy.pipelineLayout.get(), vertexShader.get(), pixelShader.get(), colorFormat()));
      });

  const TextureDecodeDescriptorSet decodeSet(nullptr);
  creator.layout({&decodeSet}, 32, COMPUTE);
  creator.computeEntry(textureDecode, ShaderId::TextureDecodeCS);

  const std::unique_ptr<easel::RenderShader> viShader = creator.shader(ShaderId::VideoInterfacePS);
  const std::unique_ptr<easel::RenderShader> viScalingShader = creator.shader(ShaderId::VideoInterfacePixelScalingPS);
  // The nearest and linear layouts differ only in the border-border sampler given to their
  // descriptor sets.
  const VideoInterfaceDescriptorSet viNearestSet(nearestSamplers[SamplerSet::BorderBorder], nullptr);
  creator.layout({&viNearestSet}, 20, PIXEL);
  videoInterfaceNearest.pipelineLayout = creator.createLayout(videoInterfaceNearest);
  const VideoInterfaceDescriptorSet viLinearSet(linearSamplers[SamplerSet::BorderBorder], nullptr);
  creator.layout({&viLinearSet}, 20, PIXEL);
  videoInterfaceLinear.pipelineLayout = creator.createLayout(videoInterfaceLinear);
  // Made while the builder still holds the linear set, so pixel scaling shares the linear layout
  // contents.
  videoInterfacePixelScaling.pipelineLayout = creator.createLayout(videoInterfacePixelScaling);
  // Nearest and linear both use VideoInterfacePS; pixel scaling uses its own program.
  for (auto [entry, pixelShader] :
       {std::pair{&videoInterfaceNearest, viShader.get()}, std::pair{&videoInterfaceLinear, viShader.get()},
        std::pair{&videoInterfacePixelScaling, viScalingShader.get()}})
  {
    creator.queue(
        [&, entry = entry, pixelShader = pixelShader]
        {
          entry->pipeline = createGraphics(device, *entry,
                                           fullScreenDesc(entry->pipelineLayout.get(), vertexShader.get(), pixelShader,
                                                          easel::RenderFormat::B8G8R8A8_UNORM));
        });
  }
  // Every job queued above runs here; the locals they reference stay valid until this returns.
  creator.createPipelines();
}

void ShaderLibrary::setupMultisamplingShaders(easel::RenderInterface* renderInterface, easel::RenderDevice* device,
                                              const easel::RenderMultisampling& multisampling)
{
  Creator creator(renderInterface, device);
  // Both vertex shaders are shared by every graphics job queued below.
  const std::unique_ptr<easel::RenderShader> vertexShader = creator.shader(ShaderId::FullScreenVS);
  // The target copies read the pixel position, not the uv.
  const std::unique_ptr<easel::RenderShader> positionShader = creator.shader(ShaderId::FullScreenPositionVS);

  // Programs with the sample count compiled in exist for 2, 4 and 8 samples only.
  ShaderId colorToDepthMS = ShaderId::Count;
  // ShaderId::Count marks that no program exists for the current sample count.
  ShaderId depthToColorMS = ShaderId::Count;
  ShaderId resolveMS = ShaderId::Count;
  // A sample count of 4, for example, picks the three 4-sample programs; 1 or any other count
  // leaves all three at Count.
  switch (multisampling.sampleCount)
  {
  case 2:
    colorToDepthMS = ShaderId::RtCopyColorToDepth2PS;
    depthToColorMS = ShaderId::RtCopyDepthToColor2PS;
    resolveMS = ShaderId::TextureResolve2PS;
    break;
  case 4:
    colorToDepthMS = ShaderId::RtCopyColorToDepth4PS;
    depthToColorMS = ShaderId::RtCopyDepthToColor4PS;
    resolveMS = ShaderId::TextureResolve4PS;
    break;
  case 8:
    colorToDepthMS = ShaderId::RtCopyColorToDepth8PS;
    depthToColorMS = ShaderId::RtCopyDepthToColor8PS;
    resolveMS = ShaderId::TextureResolve8PS;
    break;
  default:
    break;
  }
  // The three programs are always chosen together, so checking one of them is enough.
  const bool hasMS = colorToDepthMS != ShaderId::Count;

  // Replacing a whole entry releases what it held once the new objects exist.
  const auto replace = [](LibraryPipeline& entry, std::unique_ptr<easel::RenderPipelineLayout> layout,
                          std::unique_ptr<easel::RenderPipeline> pipeline)
  {
    // old takes the entry's objects, and its destructor releases them when the lambda returns,
    // after the new pair is already in place.
    LibraryPipeline old;
    old.pipelineLayout = std::move(entry.pipelineLayout);
    old.pipeline = std::move(entry.pipeline);
    entry.pipelineLayout = std::move(layout);
    entry.pipeline = std::move(pipeline);
  };
  // Each entry's new layout is made now; the job that makes its pipeline puts both in place. No job runs before
  // every entry is queued, so the list of layouts no longer grows while they run.
  std::vector<std::unique_ptr<easel::RenderPipelineLayout>> layouts;
  using MakePipeline = std::function<std::unique_ptr<easel::RenderPipeline>(const easel::RenderPipelineLayout*)>;
  const auto replaceLater =
      [&](LibraryPipeline& entry, std::unique_ptr<easel::RenderPipelineLayout> layout, MakePipeline make)
  {
    // The job finds its layout by index; the vector holds the new layouts until each job moves its
    // own one out.
    layouts.push_back(std::move(layout));
    creator.queue(
        [&, &entry = entry, index = layouts.size() - 1, make = std::move(make)]
        {
          // The pipeline is made before the swap, so the entry keeps its old pair until a new
          // pipeline exists.
          std::unique_ptr<easel::RenderPipeline> pipeline = make(layouts[index].get());
          replace(entry, std::move(layouts[index]), std::move(pipeline));
        });
  };
  const auto graphics = [&](LibraryPipeline& entry, std::unique_ptr<easel::RenderPipelineLayout> layout, ShaderId pixel,
                            bool depthWrite, bool currentMultisampling, bool alphaBlending = false)
  {
    // These four target copies take FullScreenPositionVS; every other entry uses FullScreenVS.
    const bool readsPosition = &entry == &rtCopyDepthToColor || &entry == &rtCopyDepthToColorMS ||
                               &entry == &rtCopyColorToDepth || &entry == &rtCopyColorToDepthMS;
    replaceLater(entry, std::move(layout),
                 [&, &entry = entry, readsPosition, pixel, depthWrite, currentMultisampling,
                  alphaBlending](const easel::RenderPipelineLayout* newLayout)
                 {
                   const std::unique_ptr<easel::RenderShader> pixelShader = creator.shader(pixel);
                   easel::RenderGraphicsPipelineDesc desc =
                       fullScreenDesc(newLayout, readsPosition ? positionShader.get() : vertexShader.get(),
                                      pixelShader.get(), colorFormat());
                   if (depthWrite)
                   {
                     addDepthWrite(desc);
                   }
                   if (currentMultisampling)
                   {
                     // Only entries that draw into the current multisampled targets take the
                     // sample count; the others keep the default in the desc.
                     desc.multisampling = multisampling;
                   }
                   if (alphaBlending)
                   {
                     addAlphaBlending(desc);
                   }
                   // createGraphics also records the colour format, depth use and sample count in
                   // the entry from the worker thread.
                   return createGraphics(device, entry, desc);
                 });
  };

  const ScratchTextureDrawDescriptorSet drawSet(nullptr);
  creator.layout({&drawSet}, 8, PIXEL);
  // The colour and depth draws share builder contents and get separate layouts.
  auto drawColorLayout = creator.createLayout(fbChangesDrawColor);
  auto drawDepthLayout = creator.createLayout(fbChangesDrawDepth);
  graphics(fbChangesDrawColor, std::move(drawColorLayout), ShaderId::FbChangesDrawColorPS, false, true);
  // The depth variant adds a D32_FLOAT target written with ALWAYS.
  graphics(fbChangesDrawDepth, std::move(drawDepthLayout), ShaderId::FbChangesDrawDepthPS, true, true);

  const RenderTargetCopyDescriptorSet copySet(nullptr);
  creator.layout({&copySet}, 4, PIXEL);
  auto depthToColorLayout = creator.createLayout(rtCopyDepthToColor);
  auto depthToColorMSLayout = creator.createLayout(rtCopyDepthToColorMS);
  auto colorToDepthLayout = creator.createLayout(rtCopyColorToDepth);
  auto colorToDepthMSLayout = creator.createLayout(rtCopyColorToDepthMS);
  // Single-sample copies are rebuilt on every call; the multisampled variants only when a program
  // for this count exists, and otherwise keep what they held.
  graphics(rtCopyDepthToColor, std::move(depthToColorLayout), ShaderId::RtCopyDepthToColorPS, false, false);
  if (hasMS)
  {
    graphics(rtCopyDepthToColorMS, std::move(depthToColorMSLayout), depthToColorMS, false, true);
  }
  graphics(rtCopyColorToDepth, std::move(colorToDepthLayout), ShaderId::RtCopyColorToDepthPS, true, false);
  if (hasMS)
  {
    graphics(rtCopyColorToDepthMS, std::move(colorToDepthMSLayout), colorToDepthMS, true, true);
  }

  const PostProcessDescriptorSet postProcessSet(*this, nullptr);
  creator.layout({&postProcessSet}, 0, 0);
  // Post-processing draws at the current sample count and blends over the target.
  graphics(postProcess, creator.createLayout(postProcess), ShaderId::PostProcessPS, false, true, true);

  const CommonDescriptorSet commonSet(linearSamplers, nearestSamplers, device->getCapabilities().raytracing, nullptr);
  const TextureArrayDescriptorSet textureArraySet(nullptr, 0);
  const FramebufferPairDescriptorSet visualizationPairSet(nullptr);
  // The texture-array set fills two set indices, so this layout has four sets in this order.
  creator.layout({&commonSet, &textureArraySet, &textureArraySet, &visualizationPairSet}, 0, 0);
  graphics(visualization, creator.createLayout(visualization), ShaderId::VisualizationPS, false, true, true);

  const VertexTestZDescriptorSet testZSet(nullptr);
  const FramebufferPairDescriptorSet pairSet(nullptr);
  creator.layout({&testZSet, &pairSet}, 24, COMPUTE);
  auto testZLayout = creator.createLayout(rspVertexTestZ);
  auto testZMSLayout = creator.createLayout(rspVertexTestZMS);
  // The tuples carry pointers to the local layouts so that each one can be moved into
  // replaceLater.
  for (auto [entry, layout, id] : {std::tuple{&rspVertexTestZ, &testZLayout, ShaderId::RSPVertexTestZCS},
                                   std::tuple{&rspVertexTestZMS, &testZMSLayout, ShaderId::RSPVertexTestZMSCS}})
  {
    // The compute entries go through the same replace path as the graphics ones, so their old
    // objects are released only after the new pipeline is made.
    replaceLater(*entry, std::move(*layout),
                 [&creator, id = id](const easel::RenderPipelineLayout* newLayout)
                 { return creator.computePipeline(newLayout, id); });
  }

  // textureResolve is rebuilt only when a 2-, 4- or 8-sample program exists; the resolve pipeline
  // itself draws without multisampling.
  if (hasMS)
  {
    const TextureCopyDescriptorSet resolveSet(nullptr);
    creator.layout({&resolveSet}, 16, PIXEL);
    graphics(textureResolve, creator.createLayout(textureResolve), resolveMS, false, false);
  }
  // Every replacement queued above runs here; layouts, shaders and creator stay alive until it
  // returns.
  creator.createPipelines();
}

} // namespace Kiln
