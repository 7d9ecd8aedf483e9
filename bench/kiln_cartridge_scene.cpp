// The test cartridge's scene through the application on the machine's device (lavapipe here), under a virtual
// display: the cartridge's own frames (built by its MIPS code on the test CPU model) interpreted, rendered and
// presented, at native resolution and at 1920x1080, with the ubershader only and with specialised shaders. Beside
// it in the same run, the anchor: the same triangles (the renderer's own vertex and index buffers of the last
// frame) and textures of the same sizes drawn with one plain textured pipeline through the render interface.
// An iteration's time runs from the hand-over to the present and follows the present thread's pacing at the
// display's refresh rate; the renderer's own figures are the counters: the workload thread's render time (record,
// submit, wait), its GPU time by timestamps and its CPU time per frame, the display-list thread's CPU time, and
// heap allocations per frame in steady state on the display-list, workload and present threads and on all of them.
//
// KILN_BENCH_TRACE_ALLOCATIONS=1 prints a backtrace of every counted allocation (the first 64) to standard error.
#include "easel/RenderInterface.h"
#include "kiln/app/Application.h"
#include "kiln/base/ApplicationWindow.h"
#include "kiln/base/RenderWorker.h"
#include "kiln/frame/FramebufferRenderer.h"
#include "kiln/frame/PresentQueue.h"
#include "kiln/frame/ShaderCache.h"
#include "kiln/frame/WorkloadQueue.h"
#include "kiln/hle/State.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"
#include "kiln/textures/Texture.h"
#include "shaders/scene_anchor.frag.inc"
#include "shaders/scene_anchor.vert.inc"
#include "tests/kiln/app/ApplicationInternals.h"
#include "tests/support/cartridge_scene.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>

namespace
{
// Threads whose allocations are counted: the display-list thread (this one), "Kiln Workload", "Kiln Present".
enum CountedThread
{
  DisplayListThread,
  WorkloadThread,
  PresentThread,
  CountedThreadCount,
};

std::atomic<pid_t> g_countedIds[CountedThreadCount];
std::atomic<uint64_t> g_counts[CountedThreadCount];
// Every thread's allocations while counting.
std::atomic<uint64_t> g_allCounts = 0;
std::atomic<bool> g_counting = false;
std::atomic<int> g_traced = 0;
bool g_trace = false;
thread_local pid_t t_id = 0;
thread_local bool t_inTrace = false;

void trace(int thread)
{
  if (t_inTrace || g_traced.fetch_add(1) >= 64)
  {
    return;
  }
  t_inTrace = true;
  void* frames[24];
  const int count = backtrace(frames, 24);
  static const char* const names[] = {"display-list", "workload", "present"};
  dprintf(2, "--- allocation on the %s thread\n", names[thread]);
  backtrace_symbols_fd(frames, count, 2);
  t_inTrace = false;
}

[[gnu::noinline]] void* allocate(size_t size, size_t alignment = 0)
{
  if (g_counting.load(std::memory_order_relaxed))
  {
    g_allCounts.fetch_add(1, std::memory_order_relaxed);
    if (t_id == 0)
    {
      t_id = gettid();
    }
    for (int i = 0; i < CountedThreadCount; i++)
    {
      if (g_countedIds[i].load(std::memory_order_relaxed) == t_id)
      {
        g_counts[i].fetch_add(1, std::memory_order_relaxed);
        if (g_trace)
        {
          trace(i);
        }
      }
    }
  }
  void* pointer = alignment > alignof(std::max_align_t)
                      ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr)
  {
    throw std::bad_alloc();
  }
  return pointer;
}

void* allocateOrNull(size_t size) noexcept
{
  try
  {
    return allocate(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
} // namespace

void* operator new(size_t size)
{
  return allocate(size);
}
void* operator new[](size_t size)
{
  return allocate(size);
}
void* operator new(size_t size, std::align_val_t alignment)
{
  return allocate(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment)
{
  return allocate(size, size_t(alignment));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
  return allocateOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
  return allocateOrNull(size);
}
void operator delete(void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, size_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete(void* pointer, size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept
{
  std::free(pointer);
}

namespace
{
namespace fs = std::filesystem;
using Kiln::Application;
using Kiln::FramebufferRenderer;

constexpr uint32_t FrameImageCount = 8;
constexpr uint32_t WarmUpFrames = 8;

// Reads a small /proc file into buffer without touching the heap; the text's length, 0 on failure.
size_t readProcFile(const char* path, char* buffer, size_t size)
{
  const int fd = open(path, O_RDONLY);
  if (fd < 0)
  {
    return 0;
  }
  const ssize_t length = read(fd, buffer, size - 1);
  close(fd);
  if (length <= 0)
  {
    return 0;
  }
  buffer[length] = '\0';
  return size_t(length);
}

// The id of this process's thread of that name, 0 when there is none.
pid_t findThread(const char* name)
{
  DIR* tasks = opendir("/proc/self/task");
  pid_t found = 0;
  while (dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr)
  {
    char path[300];
    char comm[32];
    std::snprintf(path, sizeof(path), "/proc/self/task/%s/comm", entry->d_name);
    if (entry->d_name[0] != '.' && readProcFile(path, comm, sizeof(comm)) != 0 &&
        std::strncmp(comm, name, std::strlen(name)) == 0 && comm[std::strlen(name)] == '\n')
    {
      found = pid_t(std::atoi(entry->d_name));
      break;
    }
  }
  if (tasks != nullptr)
  {
    closedir(tasks);
  }
  return found;
}

// Nanoseconds a thread of this process has run on a CPU.
uint64_t threadCpuNs(pid_t id)
{
  char path[64];
  char text[128];
  std::snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", int(id));
  return readProcFile(path, text, sizeof(text)) != 0 ? std::strtoull(text, nullptr, 10) : 0;
}

uint64_t ownCpuNs()
{
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

// The plain pipeline, its textures and its targets (in the renderer's colour format) that draw the renderer's last
// frame by hand.
struct Anchor
{
  std::unique_ptr<Kiln::RenderWorker> worker;
  std::unique_ptr<easel::RenderShader> vertexShader;
  std::unique_ptr<easel::RenderShader> pixelShader;
  std::unique_ptr<easel::RenderPipelineLayout> layout;
  std::unique_ptr<easel::RenderPipeline> pipeline;
  std::unique_ptr<easel::RenderSampler> sampler;
  std::unique_ptr<easel::RenderDescriptorSet> set;
  std::vector<std::unique_ptr<Kiln::Texture>> textures;
  std::unique_ptr<easel::RenderTexture> color;
  std::unique_ptr<easel::RenderTexture> depth;
  std::unique_ptr<easel::RenderFramebuffer> framebuffer;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct AnchorDraw
{
  float screenScale[2];
  float screenOffset[2];
  int32_t textureIndex;
};
static_assert(sizeof(AnchorDraw) == 20);

struct Scene
{
  std::string error;
  vesk::test::CartridgeScene cartridge;
  std::unique_ptr<Application> app;
  Anchor anchor;

  Scene()
  {
    // Measure the renderer, not a validation layer.
    unsetenv("VK_INSTANCE_LAYERS");
    g_trace = std::getenv("KILN_BENCH_TRACE_ALLOCATIONS") != nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
      error = std::string("no video: ") + SDL_GetError();
      return;
    }
    if (cartridge.load(fs::path(VESK_BENCH_BUILD_DIR) / "testcart" / "vesk3-test.elf", FrameImageCount, error))
    {
      app = createApplication();
    }
  }

  // An application on the scene's RDRAM and VI registers, set up; null (and the reason in error) on failure.
  std::unique_ptr<Application> createApplication()
  {
    Kiln::AppConfiguration config;
    config.useLocalAppData = false;
    config.persistConfiguration = false;
    auto result = std::make_unique<Application>(cartridge.core(), config);
    const Kiln::SetupResult setup = result->setup(0);
    if (setup != Kiln::SetupResult::Success)
    {
      error = "set-up failed: " + std::to_string(uint32_t(setup));
      return nullptr;
    }
    return result;
  }

  ~Scene()
  {
    if (app != nullptr)
    {
      app->getWorkloadQueue()->waitForIdle();
      anchor = Anchor();
      app->end();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  FramebufferRenderer& renderer() { return *static_cast<FramebufferRenderer*>(internals(*app).framebufferRenderer); }

  // Native 320x240, or 1920x1080: 4.5 times the height with a 16:9 target.
  void configure(bool fullHD, bool ubershadersOnly)
  {
    using Config = Kiln::UserConfiguration;
    app->changeUserConfig(
        [fullHD](Config& config)
        {
          config.resolution = fullHD ? Config::Resolution::Manual : Config::Resolution::Original;
          config.resolutionMultiplier = 4.5;
          config.aspectRatio = fullHD ? Config::AspectRatio::Manual : Config::AspectRatio::Original;
          config.aspectTarget = Config::DefaultAspectTarget;
        },
        true);
    app->getWorkloadQueue()->ubershadersOnly = ubershadersOnly;
  }

  // Wall-clock milliseconds of a frame's road, summed over frames: the hand-over on this thread (interpretation,
  // full sync, screen update), then until the workload thread has rendered it, until the present thread has drawn
  // the VI image into the swap chain, and until that present has been handed to the swap chain (after pacing).
  struct Stages
  {
    double handover = 0.0;
    double render = 0.0;
    double viImage = 0.0;
    double swapChain = 0.0;
  };

  // Hands the next game frame to the application and returns once it is rendered and presented; the frame's
  // image is put in RDRAM first, outside the display-list thread's CPU time.
  void frame(uint64_t* displayListCpuNs, Stages* stages = nullptr) { frame(*app, displayListCpuNs, stages); }
  void frame(Application& target, uint64_t* displayListCpuNs, Stages* stages = nullptr)
  {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point& last)
    {
      const Clock::time_point now = Clock::now();
      const double ms = std::chrono::duration<double, std::milli>(now - last).count();
      last = now;
      return ms;
    };
    cartridge.loadNextFrame();
    Clock::time_point last = Clock::now();
    const uint64_t start = ownCpuNs();
    cartridge.handOver(target);
    if (displayListCpuNs != nullptr)
    {
      *displayListCpuNs += ownCpuNs() - start;
    }
    const double handover = since(last);
    target.getWorkloadQueue()->waitForWorkloadId(target.getState()->submitter.workloadCounter());
    const double render = since(last);
    target.getPresentQueue()->waitForPresentId(target.getState()->screen.presentCounter());
    const double viImage = since(last);
    // The present thread holds its mutex until the swap chain has the frame.
    target.getPresentQueue()->waitForIdle();
    if (stages != nullptr)
    {
      stages->handover += handover;
      stages->render += render;
      stages->viImage += viImage;
      stages->swapChain += since(last);
    }
  }

  // Every description the frames submitted is compiled; false when the cache does not get there in a minute.
  bool waitForSpecialisedShaders()
  {
    Kiln::ShaderCache& shaders = *app->getShaderCache();
    size_t submitted = 0;
    for (int wait = 0; wait < 600; wait++)
    {
      {
        std::lock_guard lock(shaders.submissionMutex);
        submitted = shaders.submittedHashes.size();
      }
      if (shaders.shaderCount() >= submitted)
      {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool makeAnchor();
  void drawAnchor();
};

Scene& sharedScene()
{
  static Scene s_scene;
  return s_scene;
}

bool Scene::makeAnchor()
{
  FramebufferRenderer& r = renderer();
  const easel::RenderViewport& viewport = r.pairs[0].viewport;
  const uint32_t w = uint32_t(viewport.width);
  const uint32_t h = uint32_t(viewport.height);
  easel::RenderDevice* device = internals(*app).device.get();
  Anchor& a = anchor;
  if (a.worker == nullptr)
  {
    a.worker = std::make_unique<Kiln::RenderWorker>(device, "Anchor", easel::RenderCommandListType::DIRECT);
    a.vertexShader = device->createShader(s_scene_anchor_vert, sizeof(s_scene_anchor_vert), "main",
                                          easel::RenderShaderFormat::SPIRV);
    a.pixelShader = device->createShader(s_scene_anchor_frag, sizeof(s_scene_anchor_frag), "main",
                                         easel::RenderShaderFormat::SPIRV);
    const easel::RenderDescriptorRange ranges[2] = {{easel::RenderDescriptorRangeType::TEXTURE, 16, 0},
                                                    {easel::RenderDescriptorRangeType::SAMPLER, 1, 1}};
    easel::RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 2;
    easel::RenderPushConstantRange push;
    push.size = sizeof(AnchorDraw);
    push.stageFlags = easel::RenderShaderStageFlag::VERTEX | easel::RenderShaderStageFlag::PIXEL;
    easel::RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    layoutDesc.allowInputLayout = true;
    a.layout = device->createPipelineLayout(layoutDesc);
    easel::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = a.layout.get();
    desc.vertexShader = a.vertexShader.get();
    desc.pixelShader = a.pixelShader.get();
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = easel::RenderComparisonFunction::LESS;
    desc.renderTargetFormat[0] = internals(*app).shaderLibrary->colorFormat();
    desc.renderTargetCount = 1;
    desc.depthTargetFormat = easel::RenderFormat::D32_FLOAT;
    desc.inputSlots = Kiln::RasterShader::vertexInputSlots;
    desc.inputSlotsCount = Kiln::RasterShader::InputSlotCount;
    desc.inputElements = Kiln::RasterShader::vertexInputElements;
    desc.inputElementsCount = Kiln::RasterShader::InputSlotCount;
    a.pipeline = device->createGraphicsPipeline(desc);
    a.sampler = device->createSampler(easel::RenderSamplerDesc());
    a.set = device->createDescriptorSet(setDesc);
    a.set->setSampler(16, a.sampler.get());

    // One RGBA8 texture of each size the renderer's texture array holds.
    easel::RenderCommandList* list = a.worker->commandList.get();
    std::vector<std::unique_ptr<easel::RenderBuffer>> uploads;
    list->begin();
    for (uint32_t slot = 0; slot < r.textureCount && slot < r.slotTextures.size(); slot++)
    {
      const Kiln::Texture* source = r.slotTextures[slot];
      if (source == nullptr || source->width == 0 || source->height == 0 || a.textures.size() == 16)
      {
        continue;
      }
      std::vector<uint8_t> pixels(size_t(source->width) * source->height * 4);
      for (size_t i = 0; i < pixels.size(); i++)
      {
        pixels[i] = uint8_t(i * 37 + slot);
      }
      auto texture = std::make_unique<Kiln::Texture>();
      uploads.emplace_back();
      if (!texture->setRGBA32(device, list, pixels.data(), source->width, source->height, source->width * 4,
                              uploads.back()))
      {
        return false;
      }
      const easel::RenderTextureBarrier barrier = {texture->texture.get(), easel::RenderTextureLayout::SHADER_READ};
      list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
      a.textures.push_back(std::move(texture));
    }
    list->end();
    a.worker->execute();
    a.worker->wait();
    for (uint32_t i = 0; i < 16 && !a.textures.empty(); i++)
    {
      a.set->setTexture(i, a.textures[i % a.textures.size()]->texture.get(), easel::RenderTextureLayout::SHADER_READ);
    }
  }
  if (a.width != w || a.height != h)
  {
    easel::RenderTextureDesc desc;
    desc.dimension = easel::RenderTextureDimension::TEXTURE_2D;
    desc.width = w;
    desc.height = h;
    desc.committed = true;
    desc.format = internals(*app).shaderLibrary->colorFormat();
    desc.flags = easel::RenderTextureFlag::RENDER_TARGET;
    a.color = device->createTexture(desc);
    desc.format = easel::RenderFormat::D32_FLOAT;
    desc.flags = easel::RenderTextureFlag::DEPTH_TARGET;
    a.depth = device->createTexture(desc);
    const easel::RenderTexture* colors[1] = {a.color.get()};
    easel::RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = colors;
    fbDesc.colorAttachmentsCount = 1;
    fbDesc.depthAttachment = a.depth.get();
    a.framebuffer = device->createFramebuffer(fbDesc);
    a.width = w;
    a.height = h;
  }
  return a.pipeline != nullptr && !a.textures.empty();
}

// The renderer's last frame by hand: its fills as clears, its triangles from its own buffers with the plain
// pipeline, each textured draw sampling one of the anchor's textures.
void Scene::drawAnchor()
{
  FramebufferRenderer& r = renderer();
  Anchor& a = anchor;
  easel::RenderCommandList* list = a.worker->commandList.get();
  list->begin();
  const easel::RenderTextureBarrier targets[2] = {{a.color.get(), easel::RenderTextureLayout::COLOR_WRITE},
                                                  {a.depth.get(), easel::RenderTextureLayout::DEPTH_WRITE}};
  list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, targets, 2);
  list->setFramebuffer(a.framebuffer.get());
  list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
  list->clearDepth(true, false, 1.0f, 0);
  list->setGraphicsPipelineLayout(a.layout.get());
  list->setGraphicsDescriptorSet(a.set.get(), 0);
  list->setViewports(&r.pairs[0].viewport);
  list->setPipeline(a.pipeline.get());
  FramebufferRenderer::DrawKind lastKind = FramebufferRenderer::DrawKind::TestZEnd;
  uint32_t textured = 0;
  for (const FramebufferRenderer::DrawRecord& record : r.drawRecords)
  {
    using Kind = FramebufferRenderer::DrawKind;
    if (record.kind == Kind::Fill)
    {
      list->clearColor(0, {record.fillColor[0], record.fillColor[1], record.fillColor[2], record.fillColor[3]},
                       &record.clearRect, 1);
      continue;
    }
    if (record.kind != Kind::IndexedTriangles && record.kind != Kind::RawTriangles && record.kind != Kind::Rectangles)
    {
      continue;
    }
    if (record.kind != lastKind)
    {
      const bool indexed = record.kind == Kind::IndexedTriangles;
      list->setVertexBuffers(0, indexed ? r.processedVertexViews.data() : r.rawVertexViews.data(), 3,
                             Kiln::RasterShader::vertexInputSlots, Kiln::RasterShader::InputSlotCount);
      list->setIndexBuffer(indexed ? &r.faceIndexView : nullptr);
      lastKind = record.kind;
    }
    list->setScissors(&record.scissor);
    const bool texturedDraw = (record.description.flags & Kiln::RenderFlag::ReadsTexel0) != 0;
    const AnchorDraw draw = {{record.screenScale[0], record.screenScale[1]},
                             {record.screenOffset[0], record.screenOffset[1]},
                             texturedDraw ? int32_t(textured++ % a.textures.size()) : -1};
    list->setGraphicsPushConstants(0, &draw, 0, sizeof(draw));
    if (record.kind == Kind::IndexedTriangles)
    {
      list->drawIndexedInstanced(3 * record.triangleCount, 1, record.start, 0, 0);
    }
    else
    {
      list->drawInstanced(3 * record.triangleCount, 1, record.start, 0);
    }
  }
  const easel::RenderTextureBarrier reads[2] = {{a.color.get(), easel::RenderTextureLayout::SHADER_READ},
                                                {a.depth.get(), easel::RenderTextureLayout::SHADER_READ}};
  list->barriers(easel::RenderBarrierStage::GRAPHICS, nullptr, 0, reads, 2);
  list->end();
  a.worker->execute();
  a.worker->wait();
}

// The mean of a profiler's last count samples.
double lastSamples(const Kiln::Profiler& profiler, uint32_t count)
{
  const uint32_t size = uint32_t(profiler.getSize());
  count = std::min(count, size);
  double sum = 0.0;
  for (uint32_t i = 1; i <= count; i++)
  {
    sum += profiler.getData()[(profiler.getIndex() + size - i) % size];
  }
  return count != 0 ? sum / count : 0.0;
}

bool ready(benchmark::State& state, Scene& scene)
{
  if (scene.app == nullptr)
  {
    state.SkipWithError(("no scene: " + scene.error).c_str());
    return false;
  }
  return true;
}

// Arguments: 0 native or 1 1920x1080; 1 ubershader only or 0 specialised shaders.
void BM_CartridgeSceneFrame(benchmark::State& state)
{
  Scene& scene = sharedScene();
  if (!ready(state, scene))
  {
    return;
  }
  const bool ubershadersOnly = state.range(1) != 0;
  scene.configure(state.range(0) != 0, ubershadersOnly);
  for (uint32_t i = 0; i < WarmUpFrames; i++)
  {
    scene.frame(nullptr);
  }
  if (!ubershadersOnly)
  {
    if (!scene.waitForSpecialisedShaders())
    {
      state.SkipWithError("the specialised shaders were not made");
      return;
    }
    for (uint32_t i = 0; i < WarmUpFrames; i++)
    {
      scene.frame(nullptr);
    }
  }

  const pid_t workload = findThread("Kiln Workload");
  g_countedIds[DisplayListThread] = gettid();
  g_countedIds[WorkloadThread] = workload;
  g_countedIds[PresentThread] = findThread("Kiln Present");
  for (std::atomic<uint64_t>& count : g_counts)
  {
    count = 0;
  }
  g_allCounts = 0;
  Kiln::InterpolationStatistics& statistics = scene.app->getWorkloadQueue()->statistics;
  const uint64_t renderedBefore = statistics.renderedFrames;
  const uint64_t renderBefore = statistics.renderMicroseconds;
  const uint64_t workloadCpuBefore = threadCpuNs(workload);
  uint64_t displayListCpuNs = 0;
  Scene::Stages stages;
  g_counting = true;
  for (auto _ : state)
  {
    scene.frame(&displayListCpuNs, &stages);
  }
  g_counting = false;
  const double frames = double(state.iterations());
  const double rendered = double(statistics.renderedFrames - renderedBefore);
  state.counters["render_ms"] = double(statistics.renderMicroseconds - renderBefore) / 1000.0 / rendered;
  // Between the first and last commands of the workload thread's frame, by the device's timestamps.
  scene.app->getWorkloadQueue()->waitForIdle();
  state.counters["gpu_ms"] = lastSamples(scene.app->getWorkloadQueue()->rendererGPUProfiler, uint32_t(rendered));
  state.counters["workload_cpu_ms"] = double(threadCpuNs(workload) - workloadCpuBefore) / 1e6 / rendered;
  state.counters["displaylist_cpu_ms"] = double(displayListCpuNs) / 1e6 / frames;
  // The road of a frame from its hand-over to the swap chain, stage by stage, beside one refresh interval.
  state.counters["stage_handover_ms"] = stages.handover / frames;
  state.counters["stage_render_ms"] = stages.render / frames;
  state.counters["stage_vi_image_ms"] = stages.viImage / frames;
  state.counters["stage_swap_chain_ms"] = stages.swapChain / frames;
  state.counters["handover_to_shown_ms"] =
      (stages.handover + stages.render + stages.viImage + stages.swapChain) / frames;
  const uint32_t rate = internals(*scene.app).appWindow->getRefreshRate();
  state.counters["refresh_interval_ms"] = rate != 0 ? 1000.0 / rate : 0.0;
  state.counters["allocs_dl"] = double(g_counts[DisplayListThread]) / frames;
  state.counters["allocs_workload"] = double(g_counts[WorkloadThread]) / frames;
  state.counters["allocs_present"] = double(g_counts[PresentThread]) / frames;
  state.counters["allocs_all"] = double(g_allCounts) / frames;
  const easel::RenderViewport& viewport = scene.renderer().pairs[0].viewport;
  state.counters["width"] = viewport.width;
  state.counters["height"] = viewport.height;
  state.counters["draws"] = double(scene.renderer().drawRecords.size());
}

// The anchor at the size of the frames just rendered (run right after BM_CartridgeSceneFrame with that size).
void BM_PlainDrawOfTheSceneTriangles(benchmark::State& state)
{
  Scene& scene = sharedScene();
  if (!ready(state, scene))
  {
    return;
  }
  scene.app->getWorkloadQueue()->waitForIdle();
  if (!scene.makeAnchor())
  {
    state.SkipWithError("the anchor's pipeline or textures could not be made");
    return;
  }
  scene.drawAnchor();
  for (auto _ : state)
  {
    scene.drawAnchor();
  }
  state.counters["width"] = scene.anchor.width;
  state.counters["height"] = scene.anchor.height;
  state.counters["textures"] = double(scene.anchor.textures.size());
}

// A new application set up on its own device and its first frame of the scene presented (native size,
// ubershader only): what the renderer adds to the program's time to its first frame. Counters split it: set-up,
// the hand-over (whose full sync waits for the ubershader's pipelines), rendering and presenting. Argument 1 runs
// with the driver's on-disk shader cache disabled (the renderer keeps no pipeline cache of its own).
void BM_SetupToFirstFrame(benchmark::State& state)
{
  Scene& scene = sharedScene();
  if (!ready(state, scene))
  {
    return;
  }
  if (state.range(0) != 0)
  {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  }
  using Clock = std::chrono::steady_clock;
  double phases[4] = {};
  for (auto _ : state)
  {
    const Clock::time_point start = Clock::now();
    Clock::time_point last = start;
    auto phase = [&](int index)
    {
      const Clock::time_point now = Clock::now();
      phases[index] += std::chrono::duration<double, std::milli>(now - last).count();
      last = now;
    };
    std::unique_ptr<Application> fresh = scene.createApplication();
    if (fresh == nullptr)
    {
      state.SkipWithError(("no application: " + scene.error).c_str());
      break;
    }
    fresh->getWorkloadQueue()->ubershadersOnly = true;
    phase(0);
    scene.cartridge.loadNextFrame();
    scene.cartridge.handOver(*fresh);
    phase(1);
    fresh->getWorkloadQueue()->waitForWorkloadId(fresh->getState()->submitter.workloadCounter());
    phase(2);
    fresh->getPresentQueue()->waitForPresentId(fresh->getState()->screen.presentCounter());
    phase(3);
    state.PauseTiming();
    fresh->end();
    fresh.reset();
    state.ResumeTiming();
  }
  unsetenv("MESA_SHADER_CACHE_DISABLE");
  const double runs = double(state.iterations());
  state.counters["setup_ms"] = phases[0] / runs;
  state.counters["handover_ms"] = phases[1] / runs;
  state.counters["render_ms"] = phases[2] / runs;
  state.counters["present_ms"] = phases[3] / runs;
}

// Each size's pair runs side by side; a few dozen frames per measurement (lavapipe is slow).
BENCHMARK(BM_CartridgeSceneFrame)->Args({0, 1})->Iterations(48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CartridgeSceneFrame)->Args({0, 0})->Iterations(48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDrawOfTheSceneTriangles)->Arg(0)->Iterations(48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CartridgeSceneFrame)->Args({1, 1})->Iterations(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CartridgeSceneFrame)->Args({1, 0})->Iterations(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDrawOfTheSceneTriangles)->Arg(1)->Iterations(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetupToFirstFrame)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
