// The RSP microcode runner: DMEM loading and the microcode's exit reason.
#include "tests/support/runtime/harness.h"
#include "xrt/rdram.h"
#include "xrt/rsp.h"

#include <cstring>
#include <gtest/gtest.h>

namespace runtime_test
{
namespace
{

int s_exit_reason = 1;
std::uint32_t s_ucode_seen = 0;

// Records the ucode address that run_task passes in, so the test can check it, and returns
// s_exit_reason. In these tests 1 counts as success and 0 as an unexpected exit.
int fake_ucode(std::uint8_t*, std::uint32_t ucode)
{
  s_ucode_seen = ucode;
  return s_exit_reason;
}

// Only audio tasks get a microcode. Any other type gets nullptr, which run_task reports as an
// unregistered ucode.
xrt::RspUcodeFunc* ucode_for(const ultraos::OSTask* task)
{
  return task->type == ultraos::task_type_audio ? fake_ucode : nullptr;
}

ultraos::OSTask audio_task(std::uint32_t data)
{
  ultraos::OSTask task{};
  task.type = ultraos::task_type_audio;
  task.ucode = 0x80170000;
  task.ucode_data = data;
  return task;
}

TEST(Rsp, LoadsDmemFromTheTaskDataAndRunsTheMicrocode)
{
  std::uint8_t* rdram = test_rdram();
  xrt::rsp::set_callbacks({ucode_for});
  for (std::uint32_t i = 0; i < xrt::rsp::dmem_load_size; ++i)
  {
    // Fills 0xF80+ bytes of RDRAM with the pattern i*7, truncated to 8 bits, so every loaded DMEM
    // byte can be traced to its source.
    xrt::store_u8(rdram, 0x80123450 + i, static_cast<std::uint8_t>(i * 7));
  }
  xrt::rsp::init();
  const ultraos::OSTask task = audio_task(0x00123457);
  s_exit_reason = 1;
  EXPECT_TRUE(xrt::rsp::run_task(rdram, &task));
  EXPECT_EQ(s_ucode_seen, 0x80170000u);
  for (std::uint32_t i : {0u, 1u, 2u, 3u, 5u, 0xF7Fu})
  {
    // DMEM is checked at i ^ 3, the byte-swapped position within each 32-bit word: source byte 1
    // is found at DMEM 2, and byte 0xF7F at 0xF7C.
    EXPECT_EQ(xrt::rsp::dmem()[i ^ 3], static_cast<std::uint8_t>(i * 7)) << i;
  }
  EXPECT_EQ(xrt::rsp::dmem()[0xF80 ^ 3], 0) << "only 0xF80 bytes of task data are loaded";
  // The task record itself lies at DMEM 0xFC0, a word per field: the microcode finds its buffers there.
  std::uint32_t word = 0;
  std::memcpy(&word, xrt::rsp::dmem() + xrt::rsp::dmem_task_offset, 4);
  EXPECT_EQ(word, ultraos::task_type_audio);
  // Offset 24 is the seventh 4-byte word of the task record, where ucode_data is expected.
  std::memcpy(&word, xrt::rsp::dmem() + xrt::rsp::dmem_task_offset + 24, 4);
  EXPECT_EQ(word, 0x00123457u) << "ucode_data";
}

TEST(Rsp, FailuresAreReportedAndReturnFalse)
{
  std::uint8_t* rdram = test_rdram();
  xrt::rsp::set_callbacks({ucode_for});

  ultraos::OSTask graphics = audio_task(0x00123450);
  graphics.type = ultraos::task_type_graphics;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(xrt::rsp::run_task(rdram, &graphics));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "No registered RSP ucode for 1 (returned `nullptr`)\n");

  const ultraos::OSTask task = audio_task(0x00123450);
  // With exit reason 0, run_task treats the microcode's return as a failure, logs the reason, and
  // returns false.
  s_exit_reason = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(xrt::rsp::run_task(rdram, &task));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "RSP ucode 2 exited unexpectedly. exit_reason: 0\n");
}

} // namespace
} // namespace runtime_test
