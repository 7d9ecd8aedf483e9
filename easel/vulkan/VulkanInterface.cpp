/*
 * Loads the Vulkan entry points, checks that the platform's surface instance extensions are
 * present, creates a Vulkan 1.2 instance with any extra extensions and chained record from the
 * options, and records the physical device names. When any step in the constructor fails, it
 * reports the failure and returns with instance still null. isValid reports that null instance,
 * and CreateVulkanInterface turns it into a null result. createDevice builds a VulkanDevice from
 * this interface and likewise returns null when that device reports itself invalid. The destructor
 * destroys the instance only when one was made.
 */
#include "easel/vulkan/VulkanInterface.h"

#include "easel/vulkan/VulkanDevice.h"

#include <algorithm>
#include <set>

namespace easel
{
namespace
{

#if defined(_WIN32)
const char* const s_requiredInstanceExtensions[] = {"VK_KHR_surface", "VK_KHR_win32_surface"};
#else
#if defined(_WIN32)
const char* const s_requiredInstanceExtensions[] = {"VK_KHR_surface", "VK_KHR_win32_surface"};
#else
const char* const s_requiredInstanceExtensions[] = {"VK_KHR_surface", "VK_KHR_xlib_surface"};
#endif
#endif

} // namespace

VulkanInterface::VulkanInterface(VulkanInterfaceOptions interfaceOptions) : options(std::move(interfaceOptions))
{
  // volk loads the Vulkan entry points at run time, so this must succeed before any vk call below
  // can be made.
  const VkResult loaderResult = volkInitialize();
  if (loaderResult != VK_SUCCESS)
  {
    PrintVulkanFailure("volkInitialize", loaderResult);
    return;
  }

  appInfo = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  appInfo.pApplicationName = "easel";
  appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
  appInfo.pEngineName = "easel";
  appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
  appInfo.apiVersion = VK_API_VERSION_1_2;

  // Two-call enumeration: the first call only fills extensionCount, the second fills the array
  // sized from it.
  uint32_t extensionCount = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
  std::vector<VkExtensionProperties> available(extensionCount);
  vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, available.data());

  // The set starts with every required name and loses each one the loader reports, so whatever
  // remains is missing; names reported twice are harmless.
  std::set<std::string> missing(std::begin(s_requiredInstanceExtensions), std::end(s_requiredInstanceExtensions));
  for (const VkExtensionProperties& extension : available)
  {
    missing.erase(extension.extensionName);
  }
  if (!missing.empty())
  {
    for (const std::string& name : missing)
    {
      std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
    }
    std::fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
    return;
  }

  // Required extensions go first, then the caller's extras; the extras are not checked against the
  // available list, so a missing extra shows up only as a vkCreateInstance failure.
  std::vector<const char*> extensions(std::begin(s_requiredInstanceExtensions), std::end(s_requiredInstanceExtensions));
  extensions.insert(extensions.end(), options.extraInstanceExtensions.begin(), options.extraInstanceExtensions.end());

  VkInstanceCreateInfo createInfo = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // The caller's chained record is passed through unchanged, so it must stay alive until
  // vkCreateInstance returns.
  createInfo.pNext = options.instanceCreateNext;
  createInfo.pApplicationInfo = &appInfo;
  createInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  createInfo.ppEnabledExtensionNames = extensions.data();
  const VkResult result = vkCreateInstance(&createInfo, nullptr, &instance);
  if (result != VK_SUCCESS)
  {
    // Keeps instance null after a failure, so isValid returns false and the destructor skips
    // vkDestroyInstance.
    instance = VK_NULL_HANDLE;
    PrintVulkanFailure("vkCreateInstance", result);
    return;
  }

  // Loads the instance-level functions; the physical device enumeration below depends on them.
  volkLoadInstance(instance);
  capabilities.shaderFormat = RenderShaderFormat::SPIRV;

  // Same two-call pattern as for the extensions, here for physical devices.
  uint32_t deviceCount = 0;
  vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
  std::vector<VkPhysicalDevice> physicalDevices(deviceCount);
  vkEnumeratePhysicalDevices(instance, &deviceCount, physicalDevices.data());
  for (VkPhysicalDevice physicalDevice : physicalDevices)
  {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    if (static_cast<uint32_t>(properties.deviceType) <= 4)
    {
      // Names are kept in the order the driver enumerates the devices.
      deviceNames.emplace_back(properties.deviceName);
    }
  }
}

VulkanInterface::~VulkanInterface()
{
  if (instance != VK_NULL_HANDLE)
  {
    vkDestroyInstance(instance, nullptr);
  }
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName)
{
  auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
  // An invalid device is destroyed here when the unique_ptr goes out of scope, and the caller
  // receives null.
  if (!device->isValid())
  {
    return nullptr;
  }
  return device;
}

const std::vector<std::string>& VulkanInterface::getDeviceNames() const
{
  return deviceNames;
}

const RenderInterfaceCapabilities& VulkanInterface::getCapabilities() const
{
  return capabilities;
}

std::unique_ptr<RenderInterface> CreateVulkanInterface(VulkanInterfaceOptions options)
{
  auto renderInterface = std::make_unique<VulkanInterface>(std::move(options));
  // A failed constructor leaves the instance null, so the caller gets null instead of a half-built
  // interface.
  if (!renderInterface->isValid())
  {
    return nullptr;
  }
  return renderInterface;
}

std::unique_ptr<RenderInterface> CreateVulkanInterface()
{
  // Default options add no instance extensions, chain no record and disable no device extensions.
  return CreateVulkanInterface(VulkanInterfaceOptions{});
}

} // namespace easel
