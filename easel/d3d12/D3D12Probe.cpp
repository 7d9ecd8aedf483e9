// Lists the adapters of a back end (Direct3D 12, or Vulkan with "vulkan") and makes a device on the chosen one:
// a quick check of the back ends on a machine.
#include "easel/RenderInterface.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
  const bool vulkan = argc > 1 && std::strcmp(argv[1], "vulkan") == 0;
  std::unique_ptr<easel::RenderInterface> renderInterface =
      vulkan ? easel::CreateVulkanInterface() : easel::CreateD3D12Interface();
  if (renderInterface == nullptr)
  {
    return 1;
  }
  for (const std::string& name : renderInterface->getDeviceNames())
  {
    std::printf("adapter: %s\n", name.c_str());
  }
  std::unique_ptr<easel::RenderDevice> device = renderInterface->createDevice("");
  if (device == nullptr)
  {
    return 1;
  }
  const easel::RenderDeviceDescription& description = device->getDescription();
  std::printf("device: %s (vendor 0x%04X, %llu MiB)\n", description.name.c_str(), description.vendor,
              static_cast<unsigned long long>(description.dedicatedVideoMemory >> 20));
  return 0;
}
