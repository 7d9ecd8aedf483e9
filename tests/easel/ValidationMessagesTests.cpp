// The test entry's watch over the validation layer: a message fails the test during which it was logged, and only
// that one. Checked on a child run of this program's own disabled tests.
#include "tests/support/run_captured.h"
#include "tests/support/test_files.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <volk.h>

extern char** environ;

namespace
{

// A Vulkan 1.1 instance and a device with one queue on the first physical device.
class RawDevice
{
public:
  RawDevice()
  {
    EXPECT_EQ(volkInitialize(), VK_SUCCESS);
    VkApplicationInfo app = {};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instanceInfo = {};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    EXPECT_EQ(vkCreateInstance(&instanceInfo, nullptr, &instance), VK_SUCCESS);
    volkLoadInstance(instance);
    uint32_t count = 1;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    vkEnumeratePhysicalDevices(instance, &count, &physical);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue = {};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo = {};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queue;
    EXPECT_EQ(vkCreateDevice(physical, &deviceInfo, nullptr, &device), VK_SUCCESS);
  }

  ~RawDevice()
  {
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
  }

  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
};

// Run by the test below only. The layer reports the zero-sized buffer after set-up, as a frame's fault would be.
TEST(ValidationMessagesChild, DISABLED_LogsOne)
{
  RawDevice raw;
  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = 0;
  info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  VkBuffer buffer = VK_NULL_HANDLE;
  vkCreateBuffer(raw.device, &info, nullptr, &buffer);
}

TEST(ValidationMessagesChild, DISABLED_LogsNone)
{
  RawDevice raw;
}

TEST(ValidationMessages, FailTheTestThatLoggedThemAndNoOther)
{
  vesk::test::TempFolder folder;
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; variable++)
    environment.emplace_back(*variable);
  const vesk::test::Result run =
      vesk::test::run_captured({std::filesystem::read_symlink("/proc/self/exe").string(),
                                "--gtest_also_run_disabled_tests", "--gtest_filter=ValidationMessagesChild.*"},
                               environment, folder.path());
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("the validation layer reported during this test:\nVUID-VkBufferCreateInfo-size-00912"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("[  FAILED  ] ValidationMessagesChild.DISABLED_LogsOne ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("[       OK ] ValidationMessagesChild.DISABLED_LogsNone ("), std::string::npos) << run.out;
}

} // namespace
