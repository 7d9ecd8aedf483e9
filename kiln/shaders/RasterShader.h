#pragma once

#include "easel/RenderDevice.h"
#include "easel/RenderPipeline.h"
#include "kiln/shaders/ShaderDescription.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Kiln
{

class ShaderCompiler;
class ShaderLibrary;
class SpirvShader;

// Sample count 1 without programmable sample locations, whatever was asked; custom locations for 2, 4 and 8.
easel::RenderMultisampling buildMultisampling(uint32_t sampleCount, bool sampleLocationsSupported);

// What a raster pipeline is made of.
struct RasterPipelineSettings
{
  easel::RenderDevice* device = nullptr;
  const easel::RenderPipelineLayout* pipelineLayout = nullptr;
  const easel::RenderShader* vertexShader = nullptr;
  const easel::RenderShader* pixelShader = nullptr;
  bool colorBlend = false;
  bool cullFront = false;
  bool depthClipOff = false;
  bool depthTest = false;
  bool depthWrite = false;
  bool alphaAccumulate = false;
  // The pixel stage reads the target's pixel and writes the result: no blending.
  bool readsTarget = false;
  bool highColorFormat = false;
  // The pipeline draws into framebuffers whose colour target the pixel shader may read (colorTargetRead).
  bool colorAttachmentRead = false;
  std::vector<easel::RenderSpecConstant> renderSpecConstants;
  easel::RenderMultisampling multisampling;
};

// What every raster pipeline shares: the vertex input layout and the way a pipeline is made from its settings.
// An instance is the pipeline specialised for one description (RasterShaderBuild.cpp).
class RasterShader
{
public:
  static constexpr uint32_t InputSlotCount = 3;
  static const easel::RenderInputSlot vertexInputSlots[InputSlotCount];
  static const easel::RenderInputElement vertexInputElements[InputSlotCount];

  static std::unique_ptr<easel::RenderPipeline> makeRasterPipeline(const RasterPipelineSettings& settings);
  // The colour target a raster pipeline draws to.
  static easel::RenderFormat colorTargetFormat(bool highColorFormat);
  // Whether raster draws into a colour target of sampleCount samples can read it in the pixel shader, ordered with
  // earlier draws: the device can and the target is single-sampled. The draw framebuffers, every pipeline drawn into
  // them and the choice of shader all follow this one answer.
  static bool colorTargetRead(const easel::RenderDevice* device, uint32_t sampleCount);

  // Builds the pipeline for description from the ten specialisation slots; the pipeline stays null when a module
  // cannot be specialised or the format has no specialisation path in this build.
  RasterShader(easel::RenderDevice* device, const ShaderDescription& description,
               const easel::RenderPipelineLayout* pipelineLayout, easel::RenderShaderFormat shaderFormat,
               const easel::RenderMultisampling& multisampling, ShaderCompiler* shaderCompiler,
               const SpirvShader* spirvShaders);
  ~RasterShader();
  RasterShader(const RasterShader&) = delete;
  RasterShader& operator=(const RasterShader&) = delete;

  // The fixed-function state that the description's words call for (no device, layout or shaders).
  static RasterPipelineSettings pipelineSettings(const ShaderDescription& description);
  // Whether a draw adds its coverage to the target's alpha rather than writing it: wrap, save, and clamp when
  // coverage times alpha can leave it below 7. Copy mode writes texel alpha.
  static bool accumulatesCoverage(uint32_t omL, uint32_t omH);
  // Whether a draw needs memory's coverage, which blending cannot add exactly: coverage times alpha can leave a part
  // of a pixel covered, which clamp saturates, wrap takes modulo 8 and colour on coverage tests for a wrap.
  static bool readsTargetCoverage(uint32_t omL, uint32_t omH);

  ShaderDescription description;
  easel::RenderDevice* device = nullptr;
  std::unique_ptr<easel::RenderPipeline> pipeline;
  // The pipeline reads the target: made when the targets can be read and the words need memory's coverage.
  bool readsTarget = false;
};

// The ubershader: one vertex and one pixel shader that read each draw's render parameters from a buffer, and cull and
// clip depth by them as a specialised pipeline does. Its eight pipelines differ only in depth test, depth write and
// alpha accumulation; four more, made only where the targets can be read, draw with the pixel stage that reads the
// target. They are made on worker threads: the ones the first frames draw with at once, the others when a draw asks for
// one or once startRemainingPipelines is called (some drivers hold their queue while they make a pipeline, which would
// hold back the first frames); when the system would start no worker thread, the constructor makes them all. The three
// post-blend noise pipelines are made before the constructor returns.
class RasterShaderUber
{
public:
  static constexpr uint32_t PipelineCount = 12;
  static constexpr uint32_t MaxCreationThreads = 8;
  static constexpr uint32_t PushConstantSize = 32;
  // The slots the first frames draw with, in the order they meet them: none and full depth.
  static constexpr uint32_t FirstFrameSlots[] = {0, 3};

  RasterShaderUber(easel::RenderDevice* device, easel::RenderShaderFormat shaderFormat,
                   const easel::RenderMultisampling& multisampling, const ShaderLibrary* shaderLibrary,
                   uint32_t threadCount);
  ~RasterShaderUber();
  RasterShaderUber(const RasterShaderUber&) = delete;
  RasterShaderUber& operator=(const RasterShaderUber&) = delete;

  // Lets the creation threads make the pipelines no draw has asked for yet.
  void startRemainingPipelines();
  // Makes every pipeline and joins the creation threads.
  void waitForPipelineCreation();
  // Joins the creation threads when every pipeline has been made; returns at once otherwise.
  void finishPipelineCreationIfDone();
  // Waits until that pipeline has been made (or its creation failed), so a frame waits only for what it draws with;
  // a pipeline still held back is made next.
  easel::RenderPipeline* getPipeline(bool depthTest, bool depthWrite, bool alphaAccumulate,
                                     bool readsTarget = false) const;
  // 0 to 7 by depth test, depth write and alpha accumulation; 8 to 11 by depth test and write, reading the target.
  static uint32_t pipelineSlot(bool depthTest, bool depthWrite, bool alphaAccumulate, bool readsTarget = false);
  // The layout every raster pipeline shares (specialised ones too).
  static std::unique_ptr<easel::RenderPipelineLayout> createPipelineLayout(easel::RenderDevice* device,
                                                                           const ShaderLibrary& shaderLibrary);
  static bool isFirstFrameSlot(uint32_t slot);

  std::unique_ptr<easel::RenderPipeline> pipelines[PipelineCount];
  std::unique_ptr<easel::RenderPipeline> postBlendNoiseAddPipeline;
  std::unique_ptr<easel::RenderPipeline> postBlendNoiseSubtractPipeline;
  std::unique_ptr<easel::RenderPipeline> postBlendNoiseSubtractNegativePipeline;
  mutable std::mutex firstPipelineMutex;
  mutable std::condition_variable firstPipelineCondition;
  std::unique_ptr<easel::RenderPipelineLayout> pipelineLayout;
  std::vector<std::vector<RasterPipelineSettings>> pipelineJobs;
  std::vector<std::jthread> pipelineThreads;
  std::unique_ptr<easel::RenderShader> vertexShader;
  std::unique_ptr<easel::RenderShader> pixelShader;
  std::unique_ptr<easel::RenderShader> targetReadingPixelShader;
  bool pipelinesCreated = false;

private:
  static constexpr size_t HeldBack = SIZE_MAX;
  static constexpr size_t NoJob = SIZE_MAX - 1;

  void pipelineCreationThread(uint32_t list);
  // Makes the job's pipeline and marks its slot attempted.
  void makePipeline(const RasterPipelineSettings& job);
  // Under firstPipelineMutex: the index of the list's next job to make (the first frames' pipelines, then the
  // pipelines draws wait for, then the rest in list order once started), HeldBack while none may be made, NoJob
  // once cancelled.
  size_t nextJob(uint32_t list, const std::vector<bool>& made) const;

  // Under firstPipelineMutex. Set once pipeline 0's creation returned, also when it failed, so that no thread waits
  // for ever.
  bool m_firstPipelineAttempted = false;
  bool m_remainingStarted = false;
  bool m_cancelled = false;
  mutable bool m_wanted[PipelineCount] = {};
  // Set (under firstPipelineMutex) once each pipeline's creation returned; all set when nothing is created.
  static_assert(PipelineCount == 12);
  std::atomic<bool> m_attempted[PipelineCount] = {true, true, true, true, true, true,
                                                  true, true, true, true, true, true};
  std::atomic<uint32_t> m_attemptedCount = PipelineCount;
};

} // namespace Kiln
