/*
 * Builds the render interface, device, shader library and ubershader on a background thread before
 * set-up, then hands the result over once. prepareRenderer starts that thread unless one is
 * already joinable. takePreparedRenderer joins the thread and moves the result out. Both take the
 * process-wide slot's mutex. makePrepared stops at the first step that cannot go on and returns
 * whatever it has filled in so far, and pipelinesFit lets whoever takes the result check it
 * against its own settings. The helpers for colour precision, sample counts and pipeline thread
 * counts are also declared in the header for use on their own.
 */
#include "kiln/app/PreparedRenderer.h"

#include "common/refusals.h"
#include "kiln/app/Application.h"
#include "kiln/base/ThreadNaming.h"
#include "kiln/shaders/RasterShader.h"
#include "kiln/shaders/ShaderLibrary.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace Kiln
{
namespace
{
using GraphicsAPI = UserConfiguration::GraphicsAPI;

// The one set of prepared objects and the thread that makes them.
struct PreparedSlot
{
  // Guards thread; prepared is the thread's until it is joined.
  std::mutex mutex;
  // While the thread is joinable, a preparation is running or finished but not yet taken.
  std::thread thread;
  // Written only by the worker. It is read only after join, and the join orders that read after
  // the write.
  std::unique_ptr<PreparedRenderer> prepared;
};

PreparedSlot& preparedSlot()
{
  // Never destroyed: the process may end while the thread still works.
  static PreparedSlot* slot = new PreparedSlot;
  return *slot;
}

// config is taken by value so that multisamplingFor can rewrite its antialiasing without touching
// the caller's settings.
std::unique_ptr<PreparedRenderer> makePrepared(UserConfiguration config, uint32_t threadCount)
{
  auto prepared = std::make_unique<PreparedRenderer>();
  prepared->api = resolveGraphicsAPI(config.graphicsAPI);
  // What cannot be made here, set-up makes again and reports.
  if (prepared->api != GraphicsAPI::D3D12 && prepared->api != GraphicsAPI::Vulkan)
  {
    return prepared;
  }
  // An API other than D3D12 would get the Vulkan interface, but the check above has already
  // returned for those.
  prepared->renderInterface = createPlatformInterface(prepared->api);
  if (prepared->renderInterface == nullptr)
  {
    return prepared;
  }
  prepared->device = prepared->renderInterface->createDevice("");
  if (prepared->device == nullptr)
  {
    return prepared;
  }
  easel::RenderDevice& device = *prepared->device;
  const DeviceWorkaround workaround =
      chooseDeviceWorkaround(prepared->api, config, device.getDescription(), device.getCapabilities());
  if (workaround.fallBackToVulkan)
  {
    // Set-up replaces this device; the pipelines are made on the one it ends on.
    return prepared;
  }
  // The order matters: precision must be known before multisampling, because the colour target
  // format that multisamplingFor tests depends on it.
  prepared->hardwareResolve = workaround.hardwareResolve;
  prepared->highPrecisionColor = highPrecisionColorFor(config, device.getCapabilities());
  prepared->multisampling = multisamplingFor(config, device, prepared->highPrecisionColor);
  // The library is built with the same precision and resolve values that pipelinesFit later
  // compares.
  prepared->shaderLibrary = std::make_unique<ShaderLibrary>(prepared->highPrecisionColor, prepared->hardwareResolve);
  prepared->shaderLibrary->setupCommonShaders(prepared->renderInterface.get(), &device);
  prepared->shaderLibrary->setupMultisamplingShaders(prepared->renderInterface.get(), &device, prepared->multisampling);
  prepared->ubershader = std::make_unique<RasterShaderUber>(
      &device, prepared->renderInterface->getCapabilities().shaderFormat, prepared->multisampling,
      prepared->shaderLibrary.get(), ubershaderThreadCount(threadCount));
  return prepared;
}

// Whether the colour and depth targets can have the sample count on the device.
bool targetsTake(const easel::RenderDevice& device, bool highPrecisionColor, uint32_t sampleCount)
{
  const easel::RenderFormat colorFormat =
      highPrecisionColor ? easel::RenderFormat::R16G16B16A16_UNORM : easel::RenderFormat::R8G8B8A8_UNORM;
  // Each mask has one bit per sample count, and the AND keeps only the counts both formats take.
  // For example, colour 1|2|4|8 with depth 1|2|4 gives 1|2|4, so 8 samples fail.
  const uint32_t supported =
      device.getSampleCountsSupported(colorFormat) & device.getSampleCountsSupported(easel::RenderFormat::D32_FLOAT);
  return (supported & sampleCount) != 0;
}

bool sameMultisampling(const easel::RenderMultisampling& a, const easel::RenderMultisampling& b)
{
  const auto sameLocation = [](const easel::RenderMultisamplingLocation& x, const easel::RenderMultisamplingLocation& y)
  { return x.x == y.x && x.y == y.y; };
  // Every sample location is compared, including when locations are disabled.
  return a.sampleCount == b.sampleCount && a.sampleLocationsEnabled == b.sampleLocationsEnabled &&
         std::equal(std::begin(a.sampleLocations), std::end(a.sampleLocations), std::begin(b.sampleLocations),
                    sameLocation);
}

} // namespace

PreparedRenderer::PreparedRenderer() = default;

PreparedRenderer::~PreparedRenderer() = default;

bool PreparedRenderer::pipelinesFit(bool highPrecision, bool resolve, const easel::RenderMultisampling& samples) const
{
  // When makePrepared stopped early, the library and ubershader are null, so the result never
  // fits.
  return shaderLibrary != nullptr && ubershader != nullptr && highPrecisionColor == highPrecision &&
         hardwareResolve == resolve && sameMultisampling(multisampling, samples);
}

std::unique_ptr<easel::RenderInterface> createPlatformInterface(GraphicsAPI api)
{
  return api == GraphicsAPI::D3D12 ? easel::CreateD3D12Interface() : easel::CreateVulkanInterface();
}

bool highPrecisionColorFor(const UserConfiguration& config, const easel::RenderDeviceCapabilities& capabilities)
{
  // Automatic follows the device's HDR preference; every other value besides High gives 8-bit
  // targets.
  switch (config.internalColorFormat)
  {
  case UserConfiguration::InternalColorFormat::High:
    return true;
  case UserConfiguration::InternalColorFormat::Automatic:
    return capabilities.preferHDR;
  default:
    return false;
  }
}

uint32_t sampleCountDrawn(const easel::RenderDevice& device, bool highPrecisionColor, uint32_t sampleCount)
{
  // Without programmable sample locations the renderer draws single-sampled.
  return device.getCapabilities().sampleLocations && targetsTake(device, highPrecisionColor, sampleCount) ? sampleCount
                                                                                                          : 1;
}

easel::RenderMultisampling multisamplingFor(UserConfiguration& config, const easel::RenderDevice& device,
                                            bool highPrecisionColor)
{
  // Only target support resets the configuration. A device whose targets take the count but that
  // lacks sample locations keeps its antialiasing setting and still draws one sample.
  if (!targetsTake(device, highPrecisionColor, sampleCountFromAntialiasing(config.antialiasing)))
  {
    config.antialiasing = UserConfiguration::Antialiasing::None;
  }
  easel::RenderMultisampling multisampling;
  multisampling.sampleCount =
      sampleCountDrawn(device, highPrecisionColor, sampleCountFromAntialiasing(config.antialiasing));
  return multisampling;
}

uint32_t ubershaderThreadCount(uint32_t threadCount)
{
  // max keeps the subtraction from underflowing: 1, 2 and 3 threads each give 1, and 8 gives 6.
  return std::max(threadCount, 3u) - 2;
}

void prepareRenderer(const UserConfiguration& config, uint32_t threadCount)
{
  PreparedSlot& slot = preparedSlot();
  std::lock_guard lock(slot.mutex);
  // A second call before the result is taken is ignored, even when its configuration differs.
  if (slot.thread.joinable())
  {
    return;
  }
  // Without a thread for it nothing is made ahead: set-up makes it all.
  std::error_code refused;
  // slot is captured by reference because it lives for the whole process; config and threadCount
  // are copied into the lambda.
  slot.thread = vesk::try_start_thread(refused,
                                       [&slot, config, threadCount]
                                       {
                                         setCurrentThreadName("Kiln Prepare");
                                         // Read only after the thread is joined.
                                         slot.prepared = makePrepared(config, threadCount);
                                       });
}

std::unique_ptr<PreparedRenderer> takePreparedRenderer()
{
  PreparedSlot& slot = preparedSlot();
  std::lock_guard lock(slot.mutex);
  // There is no thread when nothing was started, when starting was refused, or when the result was
  // already taken.
  if (!slot.thread.joinable())
  {
    return nullptr;
  }
  // join blocks until makePrepared returns. Afterwards the thread is no longer joinable, so a
  // later prepareRenderer can start again.
  slot.thread.join();
  // Moving the result out leaves slot.prepared null.
  return std::move(slot.prepared);
}

} // namespace Kiln
