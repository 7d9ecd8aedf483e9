/*
 * Draws a single triangle that covers no pixel with a given raster pipeline into a 1×1 target, so
 * the device has used that pipeline once, and times it. The constructor makes every resource a
 * draw binds, all reading one zeroed upload buffer; start launches a thread that takes each
 * first-frame ubershader slot as its pipeline is made, while drawOnce lets other threads draw a
 * pipeline of their own. beginRealWork and endRealWork count real work that these draws wait out,
 * and setHeld makes waiting draws give up. Draws run one at a time under m_drawMutex, each
 * submitted and waited for before the next.
 */
#include "kiln/frame/DrawWarmup.h"

#include "kiln/base/ThreadNaming.h"
#include "kiln/frame/DrawStateLog.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <cstdio>
#include <cstring>

namespace Kiln
{
namespace
{
using easel::RenderTextureLayout;

// Room for the frame parameters, a record of each structured buffer, the pair parameters and three vertices.
constexpr uint64_t BufferSize = 4096;

// Every texture takes the warm-up's one multisampling setting, so the targets and the images the
// pair set reads share a sample count.
std::unique_ptr<easel::RenderTexture> makeTexture(easel::RenderDevice* device, easel::RenderFormat format,
                                                  uint32_t flags, const easel::RenderMultisampling& multisampling,
                                                  const char* name)
{
  easel::RenderTextureDesc desc;
  desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
  desc.width = 1;
  desc.height = 1;
  desc.multisampling = multisampling;
  desc.format = format;
  desc.flags = flags;
  std::unique_ptr<easel::RenderTexture> texture = device->createTexture(desc);
  texture->setName(name);
  return texture;
}

std::unique_ptr<easel::RenderTextureView> makeView(easel::RenderTexture* texture, easel::RenderFormat format)
{
  easel::RenderTextureViewDesc viewDesc;
  viewDesc.format = format;
  viewDesc.dimension = easel::RenderTextureViewDimension::TEXTURE_2D;
  return texture->createTextureView(viewDesc);
}

} // namespace

// No thread starts here; start must follow, since run uses this object's members.
DrawWarmup::DrawWarmup(easel::RenderDevice* device, const ShaderLibrary* shaderLibrary,
                       const RasterShaderUber* ubershader, const easel::RenderMultisampling& multisampling)
    : m_ubershader(ubershader), m_worker(device, "Warm-up", easel::RenderCommandListType::DIRECT),
      m_uberColorFormat(shaderLibrary->colorFormat()), m_multisampling(multisampling)
{
  makeSets(shaderLibrary);
}

// Targets are cached by colour format and made on first use; draw calls this under m_drawMutex, so
// two threads cannot make the same format twice.
DrawWarmup::Target& DrawWarmup::target(easel::RenderFormat colorFormat)
{
  for (Target& target : m_targets)
  {
    if (target.colorFormat == colorFormat)
    {
      return target;
    }
  }
  easel::RenderDevice* device = m_worker.device;
  Target& target = m_targets.emplace_back();
  target.colorFormat = colorFormat;
  target.color = makeTexture(device, colorFormat, easel::RenderTextureFlag::RENDER_TARGET, m_multisampling,
                             "Warm-up Color Target");
  target.depth = makeTexture(device, easel::RenderFormat::D32_FLOAT, easel::RenderTextureFlag::DEPTH_TARGET,
                             m_multisampling, "Warm-up Depth Target");
  const easel::RenderTexture* color = target.color.get();
  easel::RenderFramebufferDesc desc;
  desc.colorAttachments = &color;
  desc.colorAttachmentsCount = 1;
  desc.depthAttachment = target.depth.get();
  target.framebuffer = device->createFramebuffer(desc);
  return target;
}

// The join runs in the destructor body, before any member is destroyed, so run never outlives the
// resources it binds; waitForQueue returns as soon as stop is requested.
DrawWarmup::~DrawWarmup()
{
  if (m_thread.joinable())
  {
    m_thread.request_stop();
    m_thread.join();
  }
}

void DrawWarmup::makeSets(const ShaderLibrary* shaderLibrary)
{
  easel::RenderDevice* device = m_worker.device;
  // The images the pair's set reads, as the framebuffer renderer makes them.
  m_colorImage = makeTexture(device, m_uberColorFormat, easel::RenderTextureFlag::RENDER_TARGET, m_multisampling,
                             "Warm-up Color Image");
  m_colorImageView = makeView(m_colorImage.get(), m_uberColorFormat);
  m_depthImage = makeTexture(device, easel::RenderFormat::D32_FLOAT, easel::RenderTextureFlag::DEPTH_TARGET,
                             m_multisampling, "Warm-up Depth Image");
  m_depthImageView = makeView(m_depthImage.get(), easel::RenderFormat::D32_FLOAT);

  // One buffer serves as constant, storage and vertex data for every binding below.
  easel::RenderBufferDesc bufferDesc;
  bufferDesc.size = BufferSize;
  bufferDesc.heapType = easel::RenderHeapType::UPLOAD;
  bufferDesc.flags =
      easel::RenderBufferFlag::CONSTANT | easel::RenderBufferFlag::STORAGE | easel::RenderBufferFlag::VERTEX;
  m_buffer = device->createBuffer(bufferDesc);
  void* mapped = m_buffer->map();
  // Zeroed so every binding reads zeros; if map returns null, the buffer keeps whatever the device
  // gave it.
  if (mapped != nullptr)
  {
    std::memset(mapped, 0, BufferSize);
    m_buffer->unmap();
  }

  m_commonSet = std::make_unique<CommonDescriptorSet>(shaderLibrary->linearSamplers, shaderLibrary->nearestSamplers,
                                                      device->getCapabilities().raytracing, device);
  easel::RenderDescriptorSet* common = m_commonSet->get();
  common->setBuffer(m_commonSet->frParams, m_buffer.get(), sizeof(FrameParams));
  // Each structured binding starts at offset 0 of the same buffer; 64, 52 and 20 are the sizes of
  // an RDPTile, a gpuTiles entry and a RenderParams.
  const std::pair<uint32_t, uint32_t> structured[] = {{m_commonSet->instanceRenderIndices, sizeof(RenderIndices)},
                                                      {m_commonSet->instanceRDPParams, 128},
                                                      {m_commonSet->rdpTiles, 64},
                                                      {m_commonSet->gpuTiles, 52},
                                                      {m_commonSet->dynamicRenderParams, 20}};
  for (const auto& [index, stride] : structured)
  {
    const easel::RenderBufferStructuredView view = {stride, 0};
    common->setBuffer(index, m_buffer.get(), 0, &view);
  }
  // The texture ranges are bound partially: no draw here reads a texture.
  m_textureArraySet = std::make_unique<TextureArrayDescriptorSet>(device, 1);
  m_pairSet = std::make_unique<FramebufferPairDescriptorSet>(device);
  easel::RenderDescriptorSet* pair = m_pairSet->get();
  // fbParams reads the first 20 bytes, five floats, of the zeroed buffer.
  pair->setBuffer(m_pairSet->fbParams, m_buffer.get(), 5 * sizeof(float));
  pair->setTexture(m_pairSet->colorImage, m_colorImage.get(), RenderTextureLayout::SHADER_READ, m_colorImageView.get());
  pair->setTexture(m_pairSet->gBackgroundDepth, m_depthImage.get(), RenderTextureLayout::DEPTH_READ,
                   m_depthImageView.get());
}

void DrawWarmup::start()
{
  // The jthread hands its stop token to run; the destructor requests stop through it.
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void DrawWarmup::run(std::stop_token stop)
{
  setCurrentThreadName("Kiln Warm-up");
  // Slots go in FirstFrameSlots order, each waited for before the next.
  for (uint32_t slot : RasterShaderUber::FirstFrameSlots)
  {
    const easel::RenderPipeline* pipeline = m_ubershader->waitUntilMade(slot, stop);
    if (stop.stop_requested())
    {
      return;
    }
    // A null pipeline is skipped, and so is a slot whose waitForQueue returns false; the loop then
    // moves on to the next slot.
    if (pipeline != nullptr && waitForQueue(stop))
    {
      draw(pipeline, m_uberColorFormat, slot);
    }
  }
}

bool DrawWarmup::waitForQueue(std::stop_token stop)
{
  std::unique_lock lock(m_realWorkMutex);
  // A wait given a stop token returns the predicate's value, false when stop came first; a hold
  // also yields false, so a held waiter returns without drawing. With m_realWork at 2, the draw
  // waits for two endRealWork calls.
  return m_realWorkDone.wait(lock, stop, [this] { return m_realWork == 0 || m_held; }) && !m_held;
}

void DrawWarmup::drawOnce(const easel::RenderPipeline* pipeline, easel::RenderFormat colorFormat)
{
  // A default stop_token can never be stopped, so this blocks until real work reaches 0 or a hold
  // is set.
  if (pipeline != nullptr && waitForQueue({}))
  {
    draw(pipeline, colorFormat, NoSlot);
  }
}

void DrawWarmup::draw(const easel::RenderPipeline* pipeline, easel::RenderFormat colorFormat, uint32_t uberSlot)
{
  // Timing starts before the mutex is taken, so took includes waiting for another thread's draw.
  const int64_t start = ProfilingTimer::now();
  std::lock_guard lock(m_drawMutex);
  const Target& drawn = target(colorFormat);
  // All draws share the worker's one command list, hence the mutex.
  easel::RenderCommandList* list = m_worker.commandList.get();
  list->begin();
  // The target's pair comes first so a count of 2 covers just them; each draw moves its target
  // back to writing layouts.
  const easel::RenderTextureBarrier barriers[] = {
      {drawn.color.get(), RenderTextureLayout::COLOR_WRITE},
      {drawn.depth.get(), RenderTextureLayout::DEPTH_WRITE},
      {m_colorImage.get(), RenderTextureLayout::SHADER_READ},
      {m_depthImage.get(), RenderTextureLayout::DEPTH_READ},
  };
  // The images the pair's set reads keep their layout after the first draw.
  list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, m_imagesReady ? 2 : 4);
  // Only the very first draw, from either thread, passes all four barriers; m_drawMutex guards
  // this flag.
  m_imagesReady = true;
  list->setFramebuffer(drawn.framebuffer.get());
  list->setGraphicsPipelineLayout(m_ubershader->pipelineLayout.get());
  list->setGraphicsDescriptorSet(m_commonSet->get(), 0);
  // Sets 1 and 2 both take the one texture-array set.
  list->setGraphicsDescriptorSet(m_textureArraySet->get(), 1);
  list->setGraphicsDescriptorSet(m_textureArraySet->get(), 2);
  list->setGraphicsDescriptorSet(m_pairSet->get(), 3);
  const easel::RenderViewport viewport = {0.0f, 0.0f, 1.0f, 1.0f};
  const easel::RenderRect scissor = {0, 0, 1, 1};
  list->setViewports(&viewport);
  list->setScissors(&scissor);
  list->setPipeline(pipeline);
  // A zero screen scale puts the three vertices on one point: the triangle covers no pixel.
  const RasterParams params = {};
  list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
  // Each vertex input slot reads the zeroed buffer from its start.
  const easel::RenderVertexBufferView views[RasterShader::InputSlotCount] = {{m_buffer.get(), uint32_t(BufferSize)},
                                                                             {m_buffer.get(), uint32_t(BufferSize)},
                                                                             {m_buffer.get(), uint32_t(BufferSize)}};
  list->setVertexBuffers(0, views, RasterShader::InputSlotCount, RasterShader::vertexInputSlots,
                         RasterShader::InputSlotCount);
  list->drawInstanced(3, 1, 0, 0);
  list->end();
  // wait blocks until the GPU has finished, so took spans recording, submission and execution.
  m_worker.execute();
  m_worker.wait();
  const int64_t took = ProfilingTimer::now() - start;
  m_drawCount++;
  m_drawTime += took;
  // took is divided by 1e6 for the printed milliseconds: 2500000 prints as 2.5 ms.
  if (DrawStateLog::enabled())
  {
    if (uberSlot == NoSlot)
    {
      std::fprintf(stderr, "[kiln] warm-up draw pipeline=shader took %.1f ms\n", double(took) / 1e6);
    }
    else
    {
      std::fprintf(stderr, "[kiln] warm-up draw pipeline=uber:%u took %.1f ms\n", uberSlot, double(took) / 1e6);
    }
  }
}

void DrawWarmup::beginRealWork()
{
  std::lock_guard lock(m_realWorkMutex);
  // Each beginRealWork needs a matching endRealWork; while the count is above 0, draws that are
  // waiting stay blocked.
  m_realWork++;
}

void DrawWarmup::endRealWork()
{
  {
    std::lock_guard lock(m_realWorkMutex);
    m_realWork--;
  }
  // Notified after the lock is released; each waiter rechecks the predicate under the lock.
  m_realWorkDone.notify_all();
}

void DrawWarmup::setHeld(bool held)
{
  {
    std::lock_guard lock(m_realWorkMutex);
    // While set, current and later waits return false and skip their draw; clearing it makes draws
    // wait for real work again.
    m_held = held;
  }
  m_realWorkDone.notify_all();
}

} // namespace Kiln
