#pragma once

#include "easel/RenderInterface.h"
#include "kiln/base/UserConfiguration.h"

#include <cstdint>
#include <memory>

namespace Kiln
{
class RasterShaderUber;
class ShaderLibrary;

// What set-up can take over when it was made ahead of it, on a thread of its own while the host starts: the render
// interface and device, then the shader library and the ubershader, whose pipelines are the first frames' longest
// wait. Members are released from the last to the first: pipelines before the device, the device before the
// interface.
struct PreparedRenderer
{
  PreparedRenderer();
  ~PreparedRenderer();
  PreparedRenderer(const PreparedRenderer&) = delete;
  PreparedRenderer& operator=(const PreparedRenderer&) = delete;

  // True when the pipelines exist and were made for these settings.
  bool pipelinesFit(bool highPrecisionColor, bool hardwareResolve,
                    const easel::RenderMultisampling& multisampling) const;

  UserConfiguration::GraphicsAPI api = UserConfiguration::GraphicsAPI::Vulkan;
  std::unique_ptr<easel::RenderInterface> renderInterface;
  std::unique_ptr<easel::RenderDevice> device;
  bool highPrecisionColor = false;
  bool hardwareResolve = true;
  easel::RenderMultisampling multisampling;
  std::unique_ptr<ShaderLibrary> shaderLibrary;
  std::unique_ptr<RasterShaderUber> ubershader;
};

// The render interface of this platform for the API; none where it does not exist.
std::unique_ptr<easel::RenderInterface> createPlatformInterface(UserConfiguration::GraphicsAPI api);
// Colour targets of 16 bits per channel: asked for, or left to the device.
bool highPrecisionColorFor(const UserConfiguration& config, const easel::RenderDeviceCapabilities& capabilities);
// The samples per pixel drawn on the device when sampleCount are asked for: that count where the device draws it
// (both target formats take it and it places samples), else 1.
uint32_t sampleCountDrawn(const easel::RenderDevice& device, bool highPrecisionColor, uint32_t sampleCount);
// The multisampling the device can draw for the configuration's antialiasing; an antialiasing the device cannot
// draw becomes None in config.
easel::RenderMultisampling multisamplingFor(UserConfiguration& config, const easel::RenderDevice& device,
                                            bool highPrecisionColor);
// Threads that make the ubershader's pipelines: all hardware threads but two, one at least.
uint32_t ubershaderThreadCount(uint32_t threadCount);

// Starts making the objects for the configuration on a thread of its own; a call while prepared objects wait for
// set-up does nothing.
void prepareRenderer(const UserConfiguration& config, uint32_t threadCount);
// Waits until the prepared objects exist and takes them; null when nothing was prepared.
std::unique_ptr<PreparedRenderer> takePreparedRenderer();

} // namespace Kiln
