// The few runtime calls translated test programs make, without the real runtime library.
#include "tests/V64Orevad/diff_runtime.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// The program whose function table get_function searches. diff_set_program sets it before each
// run; while it is null, every lookup falls through to the abort.
const DiffProgram* s_program = nullptr;
}

void diff_set_program(const DiffProgram* program)
{
  s_program = program;
}

extern "C"
{

  // Searches the current program's table linearly for an exact vram match. An address with no
  // entry, or no program set, prints the address and aborts instead of returning null.
  xrt_func* get_function(int32_t vram)
  {
    for (size_t i = 0; s_program && i < s_program->function_count; i++)
      if (s_program->functions[i].vram == static_cast<uint32_t>(vram))
        return s_program->functions[i].function;
    std::fprintf(stderr, "No translated function at 0x%08X\n", static_cast<uint32_t>(vram));
    std::abort();
  }

  gpr cop0_status_read(xrt_context* ctx)
  {
    // Sign-extends the 32-bit status into a 64-bit register value, so 0x80000000 reads as
    // 0xFFFFFFFF80000000.
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(ctx->status)));
  }

  void cop0_status_write(xrt_context* ctx, gpr value)
  {
    const uint32_t status = static_cast<uint32_t>(value);
    ctx->fr_mode = (status & XRT_STATUS_FR) != 0;
    // With FR set, the odd register is f1's own low word. Otherwise it points at the second 32-bit
    // word of f0's storage, so odd registers share storage with the even register below. fr_mode
    // is set first because this choice reads it.
    ctx->f_odd = ctx->fr_mode ? &ctx->f1.u32l : reinterpret_cast<uint32_t*>(&ctx->f0.u64) + 1;
    ctx->status = status;
  }

  void switch_error(const char* func, uint32_t vram, uint32_t jtbl)
  {
    std::fprintf(stderr, "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
    std::abort();
  }

  void do_break(uint32_t vram)
  {
    std::fprintf(stderr, "Encountered break at original vram 0x%08X\n", vram);
    std::abort();
  }

  void pause_self(uint8_t*)
  {
    std::fprintf(stderr, "pause_self reached in a test program\n");
    std::abort();
  }
}
