// Runtime calls of translated code: the status register and the traps.
#include "common/console.h"
#include "common/platform.h"
#include "xrt/recomp.h"

#include <cstdint>
#include <cstdio>

extern "C"
{

  gpr cop0_status_read(xrt_context* ctx)
  {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(ctx->status)));
  }

  void cop0_status_write(xrt_context* ctx, gpr value)
  {
    const auto new_status = static_cast<std::uint32_t>(value);
    std::uint32_t changed = new_status ^ ctx->status;
    if (changed & XRT_STATUS_FR)
    {
      const bool fr = (new_status & XRT_STATUS_FR) != 0;
      ctx->fr_mode = fr ? 1 : 0;
      // FR set: odd registers are the low words of their own slots; clear: the upper halves of the even ones.
      ctx->f_odd = fr ? &ctx->f1.u32l : &ctx->f0.u32l + 1;
      changed &= ~XRT_STATUS_FR;
    }
    if (changed != 0)
    {
      vesk::print_flush("Unhandled status register bits changed: 0x%08X\n", changed);
      vesk::platform::exit_now(1);
    }
    ctx->status = new_status;
  }

  void switch_error(const char* func, uint32_t vram, uint32_t jtbl)
  {
    vesk::print_flush("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
    vesk::platform::exit_now(1);
  }

  void do_break(uint32_t vram)
  {
    vesk::print_flush("Encountered break at original vram 0x%08X\n", vram);
    vesk::platform::exit_now(1);
  }

} // extern "C"
