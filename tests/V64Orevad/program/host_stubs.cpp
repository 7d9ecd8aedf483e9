#include "tests/V64Orevad/program/host_stubs.h"

#include "host/rom/erz.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>

namespace vesk::programs_test
{
namespace
{

HostStubs s_stubs;

// a0..a3 live in r4..r7; only the low 32 bits are kept, which is the game address for
// sign-extended pointers. n must be 0..3.
uint32_t arg(const xrt_context* ctx, int n)
{
  const gpr* regs[] = {&ctx->r4, &ctx->r5, &ctx->r6, &ctx->r7};
  return static_cast<uint32_t>(*regs[n]);
}

// Keeps arguments parallel to calls, one entry per call; a call made without a context gets
// all-zero arguments.
void record(const char* name, const xrt_context* ctx = nullptr)
{
  s_stubs.calls.emplace_back(name);
  s_stubs.arguments.push_back(ctx ? std::array<uint32_t, 4>{arg(ctx, 0), arg(ctx, 1), arg(ctx, 2), arg(ctx, 3)}
                                  : std::array<uint32_t, 4>{});
}

// The ^ 3 picks a game byte out of a host-order word, the same mapping Rdram::byte uses.
uint8_t game_byte(uint8_t* rdram, uint32_t address)
{
  return rdram[(address - 0x80000000u) ^ 3];
}

void set_game_byte(uint8_t* rdram, uint32_t address, uint8_t value)
{
  rdram[(address - 0x80000000u) ^ 3] = value;
}

// Each stand-in records its name; a libultra entry point answers 0.
#define VESK_HOST_FN(name)                                                                                             \
  void stub_##name(uint8_t*, xrt_context* ctx)                                                                         \
  {                                                                                                                    \
    record(#name, ctx);                                                                                                \
    ctx->r2 = 0;                                                                                                       \
  }
// Services expand to nothing, so only VESK_HOST_FN entries get a recording stub.
#define VESK_HOST_SERVICE(name)
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN

// Reads rom, so rom must be set before the boot runs; CartridgePrograms::SetUp does this.
bool boot_pio_copy(uint8_t* rdram, xrt_context* ctx)
{
  record("vesk_boot_pio_copy");
  // The top four address bits are dropped, so the device address becomes an offset into the ROM
  // image.
  const uint32_t device = arg(ctx, 0) & 0x0FFFFFFF;
  const uint32_t destination = arg(ctx, 1);
  // Rounds the length up to whole words, for example 5 becomes 8, so the bytes past the end must
  // also lie in the ROM.
  const uint32_t size = (arg(ctx, 2) + 3) & ~3u;
  // Adds in 64 bits so that a large offset plus size cannot wrap; a copy past the ROM end reports
  // false and writes nothing.
  if (uint64_t{device} + size > s_stubs.rom->size())
    return false;
  for (uint32_t i = 0; i < size; i++)
    set_game_byte(rdram, destination + i, (*s_stubs.rom)[device + i]);
  return true;
}

// Unpacks one ERZ container from game memory into game memory with the host decoder, and records
// both the a2 it was given and the method found in the header.
void erz_unpack(uint8_t* rdram, xrt_context* ctx)
{
  record("vesk_erz_unpack");
  const uint32_t source = arg(ctx, 0);
  const uint32_t destination = arg(ctx, 1);
  // The argument is recorded before decoding, so it is kept even when the container turns out to
  // be bad.
  s_stubs.erz_arguments.push_back(arg(ctx, 2));
  uint32_t packed = 0;
  // The packed length is read big-endian from container bytes 8..11, and the header size is added
  // to get the whole container.
  for (uint32_t i = 0; i < 4; i++)
    packed = (packed << 8) | game_byte(rdram, source + 8 + i);
  std::vector<uint8_t> container(packed + erz::kHeaderSize);
  for (uint32_t i = 0; i < container.size(); i++)
    container[i] = game_byte(rdram, source + i);
  std::vector<uint8_t> out;
  erz::UnpackInfo info;
  std::string error;
  // On failure only a failure entry is added: no method is recorded and no byte is written.
  if (!erz::unpack(container.data(), container.size(), out, info, error, false))
  {
    s_stubs.failures.push_back("ERZ: " + error);
    return;
  }
  s_stubs.erz_methods.push_back(info.method);
  for (uint32_t i = 0; i < info.unpacked_size; i++)
    set_game_byte(rdram, destination + i, out[i]);
}

// Shared by the decline and answer hooks: it records only the name, so the arguments entry is
// zeros, keeps a2 in last_a2, and reports the preset hook_result.
bool declining(uint8_t*, xrt_context* ctx, const char* name)
{
  record(name);
  s_stubs.last_a2 = arg(ctx, 2);
  return s_stubs.hook_result;
}

bool memset_hook(uint8_t* rdram, xrt_context* ctx)
{
  return declining(rdram, ctx, "vesk_memset");
}

bool memcpy_hook(uint8_t* rdram, xrt_context* ctx)
{
  return declining(rdram, ctx, "vesk_memcpy");
}

// The answer hook's int result: 1 when hook_result is true, else 0.
int32_t cheat_hook(uint8_t* rdram, xrt_context* ctx)
{
  return declining(rdram, ctx, "vesk_cheat_is_on") ? 1 : 0;
}

void noop_function(uint8_t*, xrt_context*) {}

// An address with no mapped function becomes a failure entry and a do-nothing function, so the run
// goes on and the test reports the failure.
xrt_func* get_function(int32_t vram)
{
  auto it = s_stubs.functions.find(static_cast<uint32_t>(vram));
  if (it != s_stubs.functions.end())
    return it->second;
  s_stubs.failures.push_back(fmt::format("get_function(0x{:08X})", static_cast<uint32_t>(vram)));
  return noop_function;
}

// Fatal runtime services are recorded as failures and return, so the test inspects failures
// instead of stopping.
void pause_self(uint8_t*)
{
  s_stubs.failures.emplace_back("pause_self");
}

void switch_error(const char* function, uint32_t vram, uint32_t table)
{
  s_stubs.failures.push_back(fmt::format("switch_error in {} at 0x{:08X} (table 0x{:08X})", function, vram, table));
}

void do_break(uint32_t vram)
{
  s_stubs.failures.push_back(fmt::format("break at 0x{:08X}", vram));
}

// The table is laid out as one stub per VESK_HOST_FN entry, in the .inc file's order, followed by
// the four lookup and error services.
std::vector<vesk_glue::HostFunction> make_table()
{
  std::vector<vesk_glue::HostFunction> table = {
#define VESK_HOST_FN(name) reinterpret_cast<vesk_glue::HostFunction>(&stub_##name),
#define VESK_HOST_SERVICE(name)
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN
      reinterpret_cast<vesk_glue::HostFunction>(&get_function), reinterpret_cast<vesk_glue::HostFunction>(&pause_self),
      reinterpret_cast<vesk_glue::HostFunction>(&switch_error), reinterpret_cast<vesk_glue::HostFunction>(&do_break)};
  // The hooks that must act, not just record, replace their generic stubs at their table indices.
  table[vesk_glue::kHost_vesk_boot_pio_copy] = reinterpret_cast<vesk_glue::HostFunction>(&boot_pio_copy);
  table[vesk_glue::kHost_vesk_erz_unpack] = reinterpret_cast<vesk_glue::HostFunction>(&erz_unpack);
  table[vesk_glue::kHost_vesk_memset] = reinterpret_cast<vesk_glue::HostFunction>(&memset_hook);
  table[vesk_glue::kHost_vesk_memcpy] = reinterpret_cast<vesk_glue::HostFunction>(&memcpy_hook);
  table[vesk_glue::kHost_vesk_cheat_is_on] = reinterpret_cast<vesk_glue::HostFunction>(&cheat_hook);
  return table;
}

} // namespace

// Assigning a fresh HostStubs clears every record and resets hook_result to false; the ROM pointer
// is carried across so a test sets it only once.
void HostStubs::reset()
{
  const std::vector<uint8_t>* keep = rom;
  *this = HostStubs{};
  rom = keep;
}

// Each function is keyed at its section's ram_addr plus its offset; when two sections map the same
// address, the later one wins.
void HostStubs::map_sections(const vesk_glue::Descriptor& descriptor)
{
  functions.clear();
  for (uint64_t s = 0; s < descriptor.section_count; s++)
  {
    const vesk_glue::Section& section = descriptor.sections[s];
    for (uint64_t f = 0; f < section.num_funcs; f++)
      functions[section.ram_addr + section.funcs[f].offset] = section.funcs[f].func;
  }
}

// Counts exact name matches in calls.
size_t HostStubs::count(const std::string& name) const
{
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

HostStubs& host_stubs()
{
  return s_stubs;
}

// Built once; the static vector keeps the returned pointer valid for the loaded library for the
// rest of the process.
const vesk_glue::HostFunction* host_stub_table()
{
  static const std::vector<vesk_glue::HostFunction> s_table = make_table();
  static_assert(vesk_glue::kHostFunctionCount == 106);
  return s_table.data();
}

// Zeroes every register, then points f_odd at the second 32-bit word of f0's 64-bit value.
xrt_context boot_context()
{
  xrt_context ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.f_odd = reinterpret_cast<uint32_t*>(&ctx.f0.u64) + 1;
  return ctx;
}

} // namespace vesk::programs_test
