#include "host/host_functions.h"

#include "xrt/recomp.h"

// Each entry is declared with the translated-function signature, as the game library calls it; the
// runtime services (get_function, pause_self, switch_error, do_break) come from xrt/recomp.h.
#define VESK_HOST_FN(name) extern "C" void name(uint8_t* rdram, xrt_context* ctx);
#define VESK_HOST_SERVICE(name)
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN

namespace vesk
{

const HostFunctionTable& host_function_table()
{
  static const HostFunctionTable s_table = {{
#define VESK_HOST_FN(name) reinterpret_cast<HostFunction>(&name),
#define VESK_HOST_SERVICE(name) reinterpret_cast<HostFunction>(&name),
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN
                                            },
                                            kHostFunctionCount};
  return s_table;
}

} // namespace vesk
