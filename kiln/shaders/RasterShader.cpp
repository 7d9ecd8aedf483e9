/*
 * Builds the rasteriser's ubershader pipelines: one shared pipeline layout, the variants that
 * differ in depth test, depth write, alpha accumulation and target reading, and three noise-blend
 * pipelines. Helper threads create the variants from per-thread job lists. All threads share one
 * mutex and condition variable, and flags under that mutex decide which job may run next.
 * First-frame slots run at once, a slot asked for by getPipeline runs next once slot 0 has been
 * attempted, and the rest wait for startRemainingPipelines. The destructor cancels held-back jobs
 * before releasing everything.
 */
#include "kiln/shaders/RasterShader.h"

#include "common/refusals.h"
#include "kiln/base/RendererDescriptorSets.h"
#include "kiln/shaders/PipelineLayoutBuilder.h"
#include "kiln/shaders/RasterShaderCode.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <iterator>

namespace Kiln
{

using namespace easel;

namespace
{

const RenderMultisamplingLocation s_locations2[] = {{2, 2}, {6, 6}};
const RenderMultisamplingLocation s_locations4[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
const RenderMultisamplingLocation s_locations8[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};

std::unique_ptr<RenderShader> createShader(RenderDevice* device, RasterShaderId id, RenderShaderFormat format)
{
  const ShaderCode code = rasterShaderCode(id, format);
  return device->createShader(code.data, code.size, code.entryPoint, format);
}

// A noise pipeline: colour one and one with the given operation, alpha kept.
std::unique_ptr<RenderPipeline> noisePipeline(RenderDevice* device, const RenderPipelineLayout* layout,
                                              const RenderShader* vertexShader, const RenderShader* pixelShader,
                                              RenderBlendOperation operation, const RenderMultisampling& multisampling,
                                              bool highColorFormat)
{
  RenderGraphicsPipelineDesc desc;
  desc.pipelineLayout = layout;
  desc.vertexShader = vertexShader;
  desc.pixelShader = pixelShader;
  desc.depthFunction = RenderComparisonFunction::ALWAYS;
  desc.depthEnabled = false;
  desc.depthWriteEnabled = false;
  desc.depthClipEnabled = false;
  desc.multisampling = multisampling;
  desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
  desc.cullMode = RenderCullMode::NONE;
  desc.frontFace = RenderFrontFace::CLOCKWISE;
  desc.renderTargetFormat[0] = RasterShader::colorTargetFormat(highColorFormat);
  desc.renderTargetCount = 1;
  desc.depthTargetFormat = RenderFormat::D32_FLOAT;
  RenderBlendDesc& blend = desc.renderTargetBlend[0];
  blend.blendEnabled = true;
  blend.srcBlend = RenderBlend::ONE;
  blend.dstBlend = RenderBlend::ONE;
  // With REV_SUBTRACT the result is the target minus the shader colour, for example 0.5 − 0.2 =
  // 0.3; with ADD it is their sum.
  blend.blendOp = operation;
  blend.srcBlendAlpha = RenderBlend::ZERO;
  blend.dstBlendAlpha = RenderBlend::ONE;
  blend.blendOpAlpha = RenderBlendOperation::ADD;
  blend.renderTargetWriteMask = RenderColorWriteEnable::ALL;
  desc.inputSlots = RasterShader::vertexInputSlots;
  desc.inputSlotsCount = RasterShader::InputSlotCount;
  desc.inputElements = RasterShader::vertexInputElements;
  // The element count also uses InputSlotCount, because each slot carries exactly one element.
  desc.inputElementsCount = RasterShader::InputSlotCount;
  desc.colorAttachmentRead = RasterShader::colorTargetRead(device, multisampling.sampleCount);
  return device->createGraphicsPipeline(desc);
}

} // namespace

// Only counts of 2, 4 and 8 get fixed sample locations. Another supported count keeps its sample
// count but leaves locations off. Without location support, the default description comes back and
// sampleCount is not applied.
RenderMultisampling buildMultisampling(uint32_t sampleCount, bool sampleLocationsSupported)
{
  RenderMultisampling multisampling;
  if (!sampleLocationsSupported)
  {
    return multisampling;
  }
  multisampling.sampleCount = sampleCount;
  const RenderMultisamplingLocation* locations = nullptr;
  switch (sampleCount)
  {
  case 2:
    locations = s_locations2;
    break;
  case 4:
    locations = s_locations4;
    break;
  case 8:
    locations = s_locations8;
    break;
  default:
    return multisampling;
  }
  // Copies exactly sampleCount locations, which is the length of each table.
  std::copy(locations, locations + sampleCount, multisampling.sampleLocations);
  multisampling.sampleLocationsEnabled = true;
  return multisampling;
}

const RenderInputSlot RasterShader::vertexInputSlots[InputSlotCount] = {
    {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
};

const RenderInputElement RasterShader::vertexInputElements[InputSlotCount] = {
    {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

RenderFormat RasterShader::colorTargetFormat(bool highColorFormat)
{
  return highColorFormat ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

bool RasterShader::colorTargetRead(const RenderDevice* device, uint32_t sampleCount)
{
  // Reading the colour attachment needs device support and at most one sample, so a 4-sample
  // target never reads it.
  return device->getCapabilities().colorAttachmentRead && sampleCount <= 1;
}

std::unique_ptr<RenderPipeline> RasterShader::makeRasterPipeline(const RasterPipelineSettings& settings)
{
  RenderGraphicsPipelineDesc desc;
  desc.pipelineLayout = settings.pipelineLayout;
  desc.vertexShader = settings.vertexShader;
  desc.pixelShader = settings.pixelShader;
  // With testing off but writing on, depth stays enabled under ALWAYS, so every fragment writes
  // its depth.
  desc.depthFunction = settings.depthTest ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS;
  desc.depthEnabled = settings.depthTest || settings.depthWrite;
  desc.depthWriteEnabled = settings.depthWrite;
  desc.depthClipEnabled = !settings.depthClipOff;
  desc.multisampling = settings.multisampling;
  desc.alphaToCoverageEnabled = false;
  desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
  desc.cullMode = settings.cullFront ? RenderCullMode::FRONT : RenderCullMode::NONE;
  desc.frontFace = RenderFrontFace::CLOCKWISE;
  desc.renderTargetFormat[0] = colorTargetFormat(settings.highColorFormat);
  desc.renderTargetCount = 1;
  desc.depthTargetFormat = RenderFormat::D32_FLOAT;
  RenderBlendDesc& blend = desc.renderTargetBlend[0];
  // A pipeline that reads the target never has fixed-function blending enabled.
  blend.blendEnabled = !settings.readsTarget && (settings.colorBlend || settings.alphaAccumulate);
  // Colour uses the alpha of the second source output: with colorBlend, result = src·a1 + dst·(1 −
  // a1), so a1 = 0.25 keeps three quarters of the target. Without colorBlend, the source replaces
  // the target.
  blend.srcBlend = settings.colorBlend ? RenderBlend::SRC1_ALPHA : RenderBlend::ONE;
  blend.dstBlend = settings.colorBlend ? RenderBlend::INV_SRC1_ALPHA : RenderBlend::ZERO;
  blend.blendOp = RenderBlendOperation::ADD;
  blend.srcBlendAlpha = RenderBlend::ONE;
  // Alpha adds the target's alpha only when accumulating: 0.3 written over 0.5 gives 0.8,
  // otherwise 0.3.
  blend.dstBlendAlpha = settings.alphaAccumulate ? RenderBlend::ONE : RenderBlend::ZERO;
  blend.blendOpAlpha = RenderBlendOperation::ADD;
  blend.renderTargetWriteMask = RenderColorWriteEnable::ALL;
  desc.logicOpEnabled = false;
  desc.inputSlots = vertexInputSlots;
  desc.inputSlotsCount = InputSlotCount;
  desc.inputElements = vertexInputElements;
  desc.inputElementsCount = InputSlotCount;
  desc.specConstants = settings.renderSpecConstants.data();
  desc.specConstantsCount = uint32_t(settings.renderSpecConstants.size());
  desc.colorAttachmentRead = settings.colorAttachmentRead;
  return settings.device->createGraphicsPipeline(desc);
}

RasterShaderUber::RasterShaderUber(RenderDevice* device, RenderShaderFormat shaderFormat,
                                   const RenderMultisampling& multisampling, const ShaderLibrary* shaderLibrary,
                                   uint32_t threadCount)
{
  // Any other format leaves the object with no layout, shaders or pipelines.
  if (shaderFormat != RenderShaderFormat::DXIL && shaderFormat != RenderShaderFormat::SPIRV)
  {
    return;
  }
  // The multisampled pixel shader is used from two samples up.
  const RasterShaderId pixelId = multisampling.sampleCount < 2 ? RasterShaderId::RasterPS : RasterShaderId::RasterPSMS;
  if (rasterShaderCode(RasterShaderId::RasterVS, shaderFormat).size == 0)
  {
    // This build carries no code in that format.
    return;
  }
  // The pipelines that read the target come last; without them their slots count as attempted.
  const bool readsTargets = RasterShader::colorTargetRead(device, multisampling.sampleCount);
  // Job i's slot from pipelineSlot equals i for every i up to 11, so jobs 0 to 7 fill the slots
  // that don't read the target.
  const uint32_t jobCount = readsTargets ? PipelineCount : 8;
  for (uint32_t i = 0; i < jobCount; i++)
  {
    m_attempted[i] = false;
  }
  // The skipped slots are counted in advance so that the count can still reach PipelineCount for
  // finishPipelineCreationIfDone.
  m_attemptedCount = PipelineCount - jobCount;
  vertexShader = createShader(device, RasterShaderId::RasterVS, shaderFormat);
  pixelShader = createShader(device, pixelId, shaderFormat);
  if (readsTargets)
  {
    targetReadingPixelShader = createShader(device, RasterShaderId::RasterPSDR, shaderFormat);
  }

  pipelineLayout = createPipelineLayout(device, *shaderLibrary);

  std::vector<RasterPipelineSettings> jobs;
  for (uint32_t i = 0; i < jobCount; i++)
  {
    RasterPipelineSettings job;
    job.device = device;
    job.pipelineLayout = pipelineLayout.get();
    job.vertexShader = vertexShader.get();
    // Jobs from 8 up read the target and take the target-reading pixel shader.
    job.readsTarget = i >= 8;
    job.pixelShader = job.readsTarget ? targetReadingPixelShader.get() : pixelShader.get();
    job.colorBlend = true;
    // The stages cull and clip depth by each draw's render flags.
    job.cullFront = false;
    job.depthClipOff = true;
    // The low three bits of i pick depth test, depth write and alpha accumulation; for example,
    // job 6 writes depth and accumulates alpha without testing.
    job.depthTest = (i & 1) != 0;
    job.depthWrite = (i & 2) != 0;
    job.alphaAccumulate = !job.readsTarget && (i & 4) != 0;
    job.highColorFormat = shaderLibrary->usesHDR;
    job.colorAttachmentRead = readsTargets;
    job.multisampling = multisampling;
    jobs.push_back(job);
  }
  {
    // The threads read their lists once the lock is free: the jobs are dealt among the threads the system would
    // start.
    std::lock_guard lock(firstPipelineMutex);
    // The thread count is clamped to between 1 and MaxCreationThreads, and each thread receives
    // its list index.
    pipelineThreads = vesk::start_helpers("Kiln Ubershader", std::clamp(threadCount, 1u, MaxCreationThreads),
                                          [this](size_t list) { pipelineCreationThread(uint32_t(list)); });
    pipelineJobs.resize(pipelineThreads.size());
    for (size_t i = 0; i < jobs.size() && !pipelineJobs.empty(); i++)
    {
      // Jobs are dealt round-robin: with 12 jobs and 4 threads, list 0 gets jobs 0, 4 and 8.
      pipelineJobs[i % pipelineJobs.size()].push_back(jobs[i]);
    }
  }
  // None would start: the pipelines are made here, all of them.
  if (pipelineThreads.empty())
  {
    for (const RasterPipelineSettings& job : jobs)
    {
      // makePipeline still marks each slot attempted, so these slots are published before the
      // constructor returns.
      makePipeline(job);
    }
  }

  // ADD adds the noise to the target. Both subtract variants take the noise from the target and
  // differ only in their pixel shader.
  const std::pair<RasterShaderId, RenderBlendOperation> noises[] = {
      {RasterShaderId::PostBlendNoiseAddPS, RenderBlendOperation::ADD},
      {RasterShaderId::PostBlendNoiseSubtractPS, RenderBlendOperation::REV_SUBTRACT},
      {RasterShaderId::PostBlendNoiseSubtractNegativePS, RenderBlendOperation::REV_SUBTRACT},
  };
  std::unique_ptr<RenderPipeline>* noiseTargets[] = {&postBlendNoiseAddPipeline, &postBlendNoiseSubtractPipeline,
                                                     &postBlendNoiseSubtractNegativePipeline};
  for (size_t i = 0; i < std::size(noises); i++)
  {
    // Each noise shader is released at the end of its loop pass, right after its pipeline is made.
    const std::unique_ptr<RenderShader> noiseShader = createShader(device, noises[i].first, shaderFormat);
    *noiseTargets[i] = noisePipeline(device, pipelineLayout.get(), vertexShader.get(), noiseShader.get(),
                                     noises[i].second, multisampling, shaderLibrary->usesHDR);
  }
}

std::unique_ptr<RenderPipelineLayout> RasterShaderUber::createPipelineLayout(RenderDevice* device,
                                                                             const ShaderLibrary& shaderLibrary)
{
  const CommonDescriptorSet commonSet(shaderLibrary.linearSamplers, shaderLibrary.nearestSamplers,
                                      device->getCapabilities().raytracing, nullptr);
  const TextureArrayDescriptorSet textureArraySet(nullptr, 0);
  const FramebufferPairDescriptorSet pairSet(nullptr);
  const TargetColorDescriptorSet targetColorSet(nullptr);
  PipelineLayoutBuilder builder;
  // An input layout is allowed because the raster pipelines read three vertex input slots.
  builder.begin(false, true);
  // One push-constant block of PushConstantSize bytes at offset 0, visible to both vertex and
  // pixel stages.
  builder.addPushConstant(0, 0, 0, PushConstantSize, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
  // The order of the sets fixes their indexes. Common is 0, the texture-array layout is added
  // twice as 1 and 2, the framebuffer pair is 3, and target colour is 4 only when the device can
  // read the colour attachment.
  builder.addDescriptorSet(commonSet.desc());
  builder.addDescriptorSet(textureArraySet.desc());
  builder.addDescriptorSet(textureArraySet.desc());
  builder.addDescriptorSet(pairSet.desc());
  if (device->getCapabilities().colorAttachmentRead)
  {
    builder.addDescriptorSet(targetColorSet.desc());
  }
  builder.end();
  return device->createPipelineLayout(builder.desc());
}

RasterShaderUber::~RasterShaderUber()
{
  {
    // Pipelines still held back are not needed any more.
    std::lock_guard lock(firstPipelineMutex);
    // Set under the lock so that nextJob sees it; each waiting thread then gets NoJob and returns.
    m_cancelled = true;
  }
  firstPipelineCondition.notify_all();
  waitForPipelineCreation();
  pipelineLayout.reset();
  postBlendNoiseAddPipeline.reset();
  postBlendNoiseSubtractPipeline.reset();
  postBlendNoiseSubtractNegativePipeline.reset();
  for (std::unique_ptr<RenderPipeline>& pipeline : pipelines)
  {
    pipeline.reset();
  }
}

void RasterShaderUber::startRemainingPipelines()
{
  {
    std::lock_guard lock(firstPipelineMutex);
    // Lets nextJob hand out jobs outside the first-frame slots, but only after slot 0 has been
    // attempted.
    m_remainingStarted = true;
  }
  firstPipelineCondition.notify_all();
}

void RasterShaderUber::waitForPipelineCreation()
{
  // Runs its work once; later calls return immediately.
  if (pipelinesCreated)
  {
    return;
  }
  startRemainingPipelines();
  pipelineThreads.clear();
  pipelineJobs.clear();
  // The shaders are released only after the thread and job lists are cleared, since each job holds
  // their raw pointers.
  vertexShader.reset();
  pixelShader.reset();
  targetReadingPixelShader.reset();
  pipelinesCreated = true;
}

uint32_t RasterShaderUber::pipelineSlot(bool depthTest, bool depthWrite, bool alphaAccumulate, bool readsTarget)
{
  // Slots 0 to 7 combine the three bits. Target reading adds 8 and ignores alphaAccumulate: test,
  // write and accumulate give 7, while test, write and read give 11.
  return uint32_t(depthTest) + 2 * uint32_t(depthWrite) + (readsTarget ? 8 : 4 * uint32_t(alphaAccumulate));
}

void RasterShaderUber::finishPipelineCreationIfDone()
{
  // Done once every slot is counted, including the slots the constructor counted in advance.
  if (!pipelinesCreated && m_attemptedCount.load() == PipelineCount)
  {
    waitForPipelineCreation();
  }
}

RenderPipeline* RasterShaderUber::getPipeline(bool depthTest, bool depthWrite, bool alphaAccumulate,
                                              bool readsTarget) const
{
  const uint32_t slot = pipelineSlot(depthTest, depthWrite, alphaAccumulate, readsTarget);
  // Fast path: this acquire load pairs with makePipeline's release store, so a slot seen as
  // attempted also shows its stored pipeline.
  if (!m_attempted[slot].load(std::memory_order_acquire))
  {
    std::unique_lock lock(firstPipelineMutex);
    // A pipeline still held back is made next by its thread.
    m_wanted[slot] = true;
    firstPipelineCondition.notify_all();
    // Blocks until makePipeline marks this slot attempted.
    firstPipelineCondition.wait(lock, [&] { return m_attempted[slot].load(); });
  }
  return pipelines[slot].get();
}

bool RasterShaderUber::isFirstFrameSlot(uint32_t slot)
{
  return std::find(std::begin(FirstFrameSlots), std::end(FirstFrameSlots), slot) != std::end(FirstFrameSlots);
}

// Called with the mutex held. Returns NoJob once cancelled. Otherwise it returns the first unmade
// job whose slot is a first-frame slot, or a wanted slot once slot 0 has been attempted. Failing
// those, it returns the first unmade job once the remaining pipelines have started; else HeldBack.
size_t RasterShaderUber::nextJob(uint32_t list, const std::vector<bool>& made) const
{
  const std::vector<RasterPipelineSettings>& jobs = pipelineJobs[list];
  if (m_cancelled)
  {
    return NoJob;
  }
  size_t next = HeldBack;
  for (size_t i = 0; i < jobs.size(); i++)
  {
    if (made[i])
    {
      continue;
    }
    const uint32_t slot =
        pipelineSlot(jobs[i].depthTest, jobs[i].depthWrite, jobs[i].alphaAccumulate, jobs[i].readsTarget);
    if (isFirstFrameSlot(slot) || (m_firstPipelineAttempted && m_wanted[slot]))
    {
      return i;
    }
    // Only the first such job is kept, and the loop goes on because a later job may be first-frame
    // or wanted.
    if (next == HeldBack && m_firstPipelineAttempted && m_remainingStarted)
    {
      next = i;
    }
  }
  return next;
}

void RasterShaderUber::pipelineCreationThread(uint32_t list)
{
  std::vector<bool> made;
  {
    // Taking the lock waits for the constructor to finish filling the lists.
    std::lock_guard lock(firstPipelineMutex);
    made.assign(pipelineJobs[list].size(), false);
  }
  const std::vector<RasterPipelineSettings>& jobs = pipelineJobs[list];
  // Each pass takes exactly one job, and made stops a job from being taken twice.
  for (size_t count = 0; count < jobs.size(); count++)
  {
    size_t index = HeldBack;
    {
      std::unique_lock lock(firstPipelineMutex);
      // nextJob is run again in the predicate on every notification, so any flag change can
      // release a held-back job.
      firstPipelineCondition.wait(lock,
                                  [&]
                                  {
                                    index = nextJob(list, made);
                                    return index != HeldBack;
                                  });
    }
    if (index == NoJob)
    {
      return;
    }
    made[index] = true;
    // Created outside the lock, so other threads can pick and create their jobs at the same time.
    makePipeline(jobs[index]);
  }
}

void RasterShaderUber::makePipeline(const RasterPipelineSettings& job)
{
  const uint32_t slot = pipelineSlot(job.depthTest, job.depthWrite, job.alphaAccumulate, job.readsTarget);
  // The pipeline is stored before the slot is published, so any reader that sees the flag also
  // sees the pointer.
  pipelines[slot] = RasterShader::makeRasterPipeline(job);
  {
    std::lock_guard lock(firstPipelineMutex);
    // Attempting slot 0 is what allows wanted slots and the remaining jobs to be handed out.
    m_firstPipelineAttempted = m_firstPipelineAttempted || slot == 0;
    m_attempted[slot].store(true, std::memory_order_release);
    m_attemptedCount++;
  }
  firstPipelineCondition.notify_all();
}

} // namespace Kiln
