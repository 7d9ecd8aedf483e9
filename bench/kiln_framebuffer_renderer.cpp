// The framebuffer renderer's frame time on a fixture scene (fills, Gouraud quads, textured rectangles, depth-tested
// quads, fog) at native resolution and at 1920x1080, beside the same draws recorded by hand with the same
// pipelines, descriptor sets and vertex buffers in the same run; and heap allocations per frame on the rendering
// thread in steady state (goal: zero).
#include "easel/RenderInterface.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/shaders/RasterShader.h"
#include "tests/kiln/frame/FixtureScene.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <new>

namespace
{
thread_local uint64_t t_allocations = 0;

[[gnu::noinline]] void* allocate(size_t size)
{
  t_allocations++;
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr)
  {
    throw std::bad_alloc();
  }
  return pointer;
}
} // namespace

// Allocations are counted on the thread that makes them: the bench thread stands for the workload thread.
[[gnu::noinline]] void* operator new(size_t size)
{
  return allocate(size);
}

[[gnu::noinline]] void* operator new[](size_t size)
{
  return allocate(size);
}

[[gnu::noinline]] void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}

[[gnu::noinline]] void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}

[[gnu::noinline]] void operator delete(void* pointer, size_t) noexcept
{
  std::free(pointer);
}

[[gnu::noinline]] void operator delete[](void* pointer, size_t) noexcept
{
  std::free(pointer);
}

namespace
{
using namespace Kiln;
using namespace Kiln::test;

struct Scene
{
  std::unique_ptr<easel::RenderInterface> renderInterface;
  std::unique_ptr<easel::RenderDevice> device;
  std::unique_ptr<FixtureRenderer> fixture;
  Workload workload;

  Scene()
  {
    // Measure the renderer, not a validation layer.
    unsetenv("VK_INSTANCE_LAYERS");
    renderInterface = easel::CreateVulkanInterface();
    if (renderInterface == nullptr)
    {
      return;
    }
    device = renderInterface->createDevice("");
    if (device == nullptr)
    {
      return;
    }
    fixture = std::make_unique<FixtureRenderer>(renderInterface.get(), device.get());
    const TMEMImage rgba16 = encode(0, 2, 16);
    const TMEMImage i8 = encode(4, 1, 16);
    const TMEMImage ci4 = encode(2, 0, 16);
    fixture->addTexture(1, rgba16, 16, 0);
    fixture->addTexture(2, i8, 16, 0);
    fixture->addTexture(3, ci4, 16, TlutRGBA16);
    const float red[4] = {1, 0, 0, 1};
    const float blue[4] = {0, 0, 1, 1};
    const float green[4] = {0, 1, 0, 1};
    const float clear[4] = {1, 1, 1, 0};
    const float foggy[4] = {1, 1, 1, 1};
    Call near = shaded(pixels(8, 8, 40, 40), red, red, 0.4f);
    near.omL = ZCompare | ZUpdate;
    Call far = shaded(pixels(24, 4, 60, 28), blue, green, 0.6f);
    far.omL = ZCompare | ZUpdate;
    Call fog = shaded(pixels(0, 36, 64, 48), clear, foggy);
    fog.cycle0 = fog.cycle1 = pass(Prim, Prim);
    fog.omL = blender(3, 2, 0, 0, 0, 0, 1, 1);
    fog.omH = TwoCycle;
    setColor(fog.params.primColor, 0.9f, 0.2f, 0.1f, 1.0f);
    setColor(fog.params.fogColor, 0.2f, 0.6f, 0.9f, 1.0f);
    buildWorkload(workload,
                  {fill(pixels(0, 0, Width, Height), rgba5551(16, 32, 96, 1)), shaded(pixels(0, 0, 64, 24), red, blue),
                   near, far, texturedRect(pixels(2, 26, 18, 42), tile(0, 2, rgba16.stride, 16, 0, 0), 1, 16, 16),
                   texturedRect(pixels(24, 26, 40, 42), tile(4, 1, i8.stride, 16, 0, 0), 2, 16, 16),
                   texturedRect(pixels(46, 26, 62, 42), tile(2, 0, ci4.stride, 16, 0, 0), 3, 16, 16, TlutRGBA16), fog});
  }

  ~Scene()
  {
    fixture.reset();
    device.reset();
  }
};

Scene& sharedScene()
{
  static Scene s_scene;
  return s_scene;
}

void targetSize(benchmark::State& state, uint32_t& width, uint32_t& height)
{
  width = state.range(0) == 0 ? Width : 1920;
  height = state.range(0) == 0 ? Height : 1080;
}

void BM_FramebufferRendererFrame(benchmark::State& state)
{
  Scene& scene = sharedScene();
  if (scene.fixture == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  targetSize(state, width, height);
  // Two warm-up frames grow every buffer, target and list to its steady size.
  scene.fixture->render(scene.workload, width, height);
  scene.fixture->render(scene.workload, width, height);
  uint64_t allocations = 0;
  for (auto _ : state)
  {
    scene.fixture->submitDrawData(scene.workload);
    const uint64_t before = t_allocations;
    scene.fixture->drawFrame(scene.workload, width, height);
    allocations += t_allocations - before;
  }
  // Only the workload thread's share: the interpreter's thread submits the draw data.
  state.counters["allocations/frame"] = benchmark::Counter(double(allocations) / double(state.iterations()));
  state.counters["draws"] = double(scene.fixture->renderer->drawRecords.size());
}

// The anchor: the renderer's last frame's draws recorded by hand (no uploads, no bookkeeping): the same
// pipelines, descriptor sets, vertex buffers, clears and draw calls, submitted and waited for the same way.
void BM_HandRecordedFrame(benchmark::State& state)
{
  Scene& scene = sharedScene();
  if (scene.fixture == nullptr)
  {
    state.SkipWithError("no Vulkan device");
    return;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  targetSize(state, width, height);
  FixtureRenderer& f = *scene.fixture;
  f.render(scene.workload, width, height);
  FramebufferRenderer& r = *f.renderer;
  FramebufferRenderer::PairResources& pair = r.pairs[0];
  const RenderFramebufferCache::Entry& entry = *pair.framebufferEntry;
  RenderWorker* worker = f.graphicsWorker.get();
  const easel::RenderRect whole = {0, 0, int32_t(width), int32_t(height)};
  for (auto _ : state)
  {
    easel::RenderCommandList* list = worker->commandList.get();
    list->begin();
    const easel::RenderTextureBarrier barriers[2] = {
        {entry.colorTarget->texture.get(), easel::RenderTextureLayout::COLOR_WRITE},
        {entry.depthTarget->texture.get(), easel::RenderTextureLayout::DEPTH_WRITE}};
    list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    list->setFramebuffer(entry.framebuffer.get());
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    list->clearDepth(true, false, 1.0f, 0);
    list->setGraphicsPipelineLayout(r.rasterPipelineLayout);
    list->setGraphicsDescriptorSet(r.commonSet->get(), 0);
    list->setGraphicsDescriptorSet(r.textureArraySet->get(), 1);
    list->setGraphicsDescriptorSet(r.textureArraySet->get(), 2);
    list->setGraphicsDescriptorSet(pair.depthWriteSet->get(), 3);
    list->setViewports(&pair.viewport);
    list->setScissors(&whole);
    list->setVertexBuffers(0, r.rawVertexViews.data(), 3, RasterShader::vertexInputSlots, RasterShader::InputSlotCount);
    for (uint32_t i = 0; i < r.drawRecords.size(); i++)
    {
      const FramebufferRenderer::DrawRecord& record = r.drawRecords[i];
      if (record.kind == FramebufferRenderer::DrawKind::Fill)
      {
        list->clearColor(0, {record.fillColor[0], record.fillColor[1], record.fillColor[2], record.fillColor[3]},
                         &record.clearRect, 1);
        continue;
      }
      RasterParams params;
      params.renderIndex = i;
      params.screenScale[0] = record.screenScale[0];
      params.screenScale[1] = record.screenScale[1];
      params.screenOffset[0] = record.screenOffset[0];
      params.screenOffset[1] = record.screenOffset[1];
      list->setPipeline(record.pipeline);
      list->setGraphicsPushConstants(0, &params, 0, sizeof(params));
      list->drawInstanced(3 * record.triangleCount, 1, record.start, 0);
    }
    list->end();
    worker->execute();
    worker->wait();
  }
}
// Each size's pair runs side by side: targets only grow.
BENCHMARK(BM_FramebufferRendererFrame)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandRecordedFrame)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramebufferRendererFrame)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandRecordedFrame)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
