// libultra's RSP task record (64 bytes in RDRAM; each field a 32-bit word).
#pragma once

#include <cstdint>

namespace ultraos
{

struct OSTask
{
  std::uint32_t type; // 1 graphics, 2 audio
  std::uint32_t flags;
  std::uint32_t ucode_boot;
  std::uint32_t ucode_boot_size;
  std::uint32_t ucode;
  std::uint32_t ucode_size;
  std::uint32_t ucode_data;
  std::uint32_t ucode_data_size;
  std::uint32_t dram_stack;
  std::uint32_t dram_stack_size;
  std::uint32_t output_buff;
  std::uint32_t output_buff_size;
  std::uint32_t data_ptr;
  std::uint32_t data_size;
  std::uint32_t yield_data_ptr;
  std::uint32_t yield_data_size;
};
static_assert(sizeof(OSTask) == 64);

constexpr std::uint32_t task_type_graphics = 1;
constexpr std::uint32_t task_type_audio = 2;

} // namespace ultraos
