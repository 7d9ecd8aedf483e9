#include "xrt/rsp.h"

#include "common/console.h"
#include "libxrt/src/reset_private.h"
#include "xrt/rdram.h"

#include <cstdio>
#include <cstring>

namespace xrt::rsp
{

namespace
{

RspCallbacks s_callbacks;
// Only the SP Task Thread runs tasks, one at a time.
alignas(16) std::uint8_t s_dmem[dmem_size];

} // namespace

void reset_rsp()
{
  s_callbacks = {};
  std::memset(s_dmem, 0, sizeof(s_dmem));
}

void set_callbacks(const RspCallbacks& callbacks)
{
  s_callbacks = callbacks;
}

void init()
{
  std::memset(s_dmem, 0, sizeof(s_dmem));
}

bool run_task(std::uint8_t* rdram, const ultraos::OSTask* task)
{
  RspUcodeFunc* ucode = s_callbacks.get_rsp_microcode ? s_callbacks.get_rsp_microcode(task) : nullptr;
  if (ucode == nullptr)
  {
    vesk::print_error_flush("No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
    return false;
  }
  // Both sides share the ^3 word layout and the source is 8-aligned, so the bytes copy straight.
  const std::uint32_t data = 0x80000000u | (task->ucode_data & 0xFFFFF8u);
  std::memcpy(s_dmem, to_host(rdram, data), dmem_load_size);
  // As the boot microcode does on the console, the task record sits at the top of DMEM, where the
  // microcode reads its buffers from. Whole words keep the ^3 layout.
  std::memcpy(s_dmem + dmem_task_offset, task, sizeof(*task));

  const int exit_reason = ucode(rdram, task->ucode);
  if (exit_reason != 1)
  {
    vesk::print_error_flush("RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, exit_reason);
    return false;
  }
  return true;
}

std::uint8_t* dmem()
{
  return s_dmem;
}

} // namespace xrt::rsp
