#pragma once

#include "easel/RenderInterface.h"
#include "easel/vulkan/VulkanCommon.h"

#include <string>
#include <vector>

namespace easel
{

// Additions for tests and tools: extra instance extensions with a chained create record (for example a
// debug messenger), and device extensions to leave off even when present.
struct VulkanInterfaceOptions
{
  std::vector<const char*> extraInstanceExtensions;
  const void* instanceCreateNext = nullptr;
  std::vector<std::string> disabledDeviceExtensions;
};

class VulkanInterface final : public RenderInterface
{
public:
  VkInstance instance = VK_NULL_HANDLE;
  VkApplicationInfo appInfo = {};
  RenderInterfaceCapabilities capabilities;
  std::vector<std::string> deviceNames;
  VulkanInterfaceOptions options;

  explicit VulkanInterface(VulkanInterfaceOptions interfaceOptions = {});
  ~VulkanInterface() override;

  std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
  const std::vector<std::string>& getDeviceNames() const override;
  const RenderInterfaceCapabilities& getCapabilities() const override;
  bool isValid() const { return instance != VK_NULL_HANDLE; }
};

std::unique_ptr<RenderInterface> CreateVulkanInterface(VulkanInterfaceOptions options);

} // namespace easel
