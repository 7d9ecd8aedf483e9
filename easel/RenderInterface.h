#pragma once

#include "easel/RenderDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace easel
{

class RenderInterface
{
public:
  virtual ~RenderInterface() = default;
  // The device named preferredDeviceName, else the back end's own choice; null when no device qualifies.
  virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) = 0;
  virtual const std::vector<std::string>& getDeviceNames() const = 0;
  virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// Null when the back end could not be made (on platforms without Direct3D 12 always).
std::unique_ptr<RenderInterface> CreateD3D12Interface();
std::unique_ptr<RenderInterface> CreateVulkanInterface();
// Every call accepted, nothing drawn (easel/null/NullDevice.h, target easel_null); never null.
std::unique_ptr<RenderInterface> CreateNullInterface();

} // namespace easel
