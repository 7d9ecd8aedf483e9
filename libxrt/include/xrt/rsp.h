// Runs non-graphics RSP tasks through their translated microcode.
#pragma once

#include "ultraos/task.h"
#include "xrt/runtime_config.h"

#include <cstdint>

namespace xrt::rsp
{

constexpr std::uint32_t dmem_size = 0x1000;
constexpr std::uint32_t dmem_load_size = 0xF80;
// DMEM address of the running task's record.
constexpr std::uint32_t dmem_task_offset = 0xFC0;

void set_callbacks(const RspCallbacks& callbacks);
void init();
// True when the microcode ended normally (exit reason 1).
bool run_task(std::uint8_t* rdram, const ultraos::OSTask* task);

// The RSP data memory image, in RDRAM's word layout (byte D at D ^ 3).
std::uint8_t* dmem();

} // namespace xrt::rsp
