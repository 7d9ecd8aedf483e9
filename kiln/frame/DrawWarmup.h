// Draw states made ready before a frame meets them. Some drivers compile a pipeline's code only at its first draw
// (lavapipe does, on its one queue thread, so every submission behind that draw waits for the compiler). The warm-up
// draws a raster pipeline once, covering no pixel, into a 1x1 target of the renderer's formats and sample count: at
// set-up the ubershader pipelines the first frames meet, on a thread of its own, and each specialised shader before
// draws switch to it. Real work goes first: no warm-up draw is submitted while a graphics task or a workload is being
// rendered. The driver keeps what it compiled in its disk cache, so later runs find these draws cheap.
#pragma once

#include "easel/RenderDevice.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/base/RendererDescriptorSets.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace Kiln
{
class RasterShaderUber;
class ShaderLibrary;

class DrawWarmup
{
public:
  DrawWarmup(easel::RenderDevice* device, const ShaderLibrary* shaderLibrary, const RasterShaderUber* ubershader,
             const easel::RenderMultisampling& multisampling);
  // Stops the set-up thread after its draw in flight.
  ~DrawWarmup();
  DrawWarmup(const DrawWarmup&) = delete;
  DrawWarmup& operator=(const DrawWarmup&) = delete;

  // Starts drawing the first frames' ubershader pipelines as each is made; none is asked for. The others are left to
  // their first draw: compiling one takes seconds on a software driver and would hold every submission behind it.
  void start();
  // Draws the pipeline, made for a colour target of that format, once and waits until its draw ran, after any real
  // work in progress. Any thread.
  void drawOnce(const easel::RenderPipeline* pipeline, easel::RenderFormat colorFormat);
  // Draws made so far and the time they took, waiting for real work and the driver included (nanoseconds).
  uint32_t drawCount() const { return m_drawCount.load(); }
  int64_t drawTime() const { return m_drawTime.load(); }

  // Real work in progress: warm-up draws wait until none is.
  void beginRealWork();
  void endRealWork();
  // While held, drawOnce returns at once without drawing (the shader cache is being emptied).
  void setHeld(bool held);

private:
  void run(std::stop_token stop);
  // Waits for a moment without real work; false when stopped or held first.
  bool waitForQueue(std::stop_token stop);
  // A 1x1 colour and depth target pair of one colour format.
  struct Target
  {
    easel::RenderFormat colorFormat = easel::RenderFormat::UNKNOWN;
    std::unique_ptr<easel::RenderTexture> color;
    std::unique_ptr<easel::RenderTexture> depth;
    std::unique_ptr<easel::RenderFramebuffer> framebuffer;
  };
  static constexpr uint32_t NoSlot = UINT32_MAX;

  void draw(const easel::RenderPipeline* pipeline, easel::RenderFormat colorFormat, uint32_t uberSlot);
  // Under m_drawMutex.
  Target& target(easel::RenderFormat colorFormat);
  void makeSets(const ShaderLibrary* shaderLibrary);

  const RasterShaderUber* m_ubershader = nullptr;
  RenderWorker m_worker;
  std::mutex m_drawMutex;
  easel::RenderFormat m_uberColorFormat = easel::RenderFormat::UNKNOWN;
  easel::RenderMultisampling m_multisampling;
  std::vector<Target> m_targets;
  std::unique_ptr<easel::RenderTexture> m_colorImage;
  std::unique_ptr<easel::RenderTextureView> m_colorImageView;
  std::unique_ptr<easel::RenderTexture> m_depthImage;
  std::unique_ptr<easel::RenderTextureView> m_depthImageView;
  std::unique_ptr<easel::RenderBuffer> m_buffer;
  std::unique_ptr<CommonDescriptorSet> m_commonSet;
  std::unique_ptr<TextureArrayDescriptorSet> m_textureArraySet;
  std::unique_ptr<FramebufferPairDescriptorSet> m_pairSet;
  bool m_imagesReady = false;

  std::mutex m_realWorkMutex;
  std::condition_variable_any m_realWorkDone;
  uint32_t m_realWork = 0;
  bool m_held = false;

  std::atomic<uint32_t> m_drawCount = 0;
  std::atomic<int64_t> m_drawTime = 0;
  std::jthread m_thread;
};

// Marks real work for the scope's life; does nothing without a warm-up.
class RealWorkScope
{
public:
  explicit RealWorkScope(DrawWarmup* warmup) : m_warmup(warmup)
  {
    if (m_warmup != nullptr)
      m_warmup->beginRealWork();
  }
  ~RealWorkScope()
  {
    if (m_warmup != nullptr)
      m_warmup->endRealWork();
  }
  RealWorkScope(const RealWorkScope&) = delete;
  RealWorkScope& operator=(const RealWorkScope&) = delete;

private:
  DrawWarmup* m_warmup;
};

} // namespace Kiln
