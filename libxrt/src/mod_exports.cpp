// Runtime functions that mod code imports by name: the xrt heap, configuration values, mod information and
// save files, and the return value of the hooked function a hook runs for.
#include "libxrt/include/xrt/heap.h"
#include "libxrt/include/xrt/overlays.h"
#include "libxrt/include/xrt/rdram.h"
#include "libxrt/include/xrt/registration.h"
#include "libxrt/include/xrt/saves.h"
#include "libxrt/src/mods/hooks.h"
#include "libxrt/src/mods/mods.h"

#include <filesystem>
#include <string>

namespace xrt
{

namespace
{

// Widens a 32-bit value into a 64-bit register, e.g. 0x80001000 → 0xFFFFFFFF80001000.
gpr sign_extend(std::uint32_t value)
{
  return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// RDRAM offset of a guest address held in a register (a sign-extended KSEG0 address).
std::uint32_t host_offset(gpr address)
{
  // Only the low 32 bits count, e.g. 0xFFFFFFFF80001000 → 0x1000; addresses below 0x80000000 wrap
  // to large offsets.
  return static_cast<std::uint32_t>(address) - 0x80000000u;
}

// The zero-terminated guest string at the address in r4; it ends at the end of RDRAM at the latest.
std::string read_guest_string(const std::uint8_t* rdram, gpr address)
{
  std::string text;
  for (std::uint32_t offset = host_offset(address); offset < rdram_writable_size; ++offset)
  {
    // RDRAM keeps each 32-bit word in host order, so guest byte n sits at host byte n ^ 3.
    const char c = static_cast<char>(rdram[offset ^ 3]);
    if (c == '\0')
      break;
    text.push_back(c);
  }
  return text;
}

// A heap copy of the text in the game's byte order; its address in r2, or 0 when the heap is full.
void return_guest_string(std::uint8_t* rdram, xrt_context* ctx, const std::string& text)
{
  // Rounds up to the next multiple of 16 strictly above the length so the terminator fits: 5 → 16,
  // 16 → 32.
  const auto size = static_cast<std::uint32_t>((text.size() & ~std::size_t{15}) + 16);
  auto* block = static_cast<std::uint8_t*>(heap_alloc(rdram, size));
  if (!block)
  {
    ctx->r2 = 0;
    return;
  }
  const auto offset = static_cast<std::uint32_t>(block - rdram);
  for (std::size_t i = 0; i <= text.size(); ++i)
    rdram[(offset + i) ^ 3] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  // A sign-extended KSEG0 address, which xrt_free or xrt_free_config_string can release.
  ctx->r2 = sign_extend(offset + 0x80000000u);
}

void free_guest_block(std::uint8_t* rdram, gpr address)
{
  // A zero low word is a null pointer and is ignored.
  if (static_cast<std::uint32_t>(address) != 0)
    heap_free(rdram, rdram + host_offset(address));
}

std::string absolute_utf8(const std::filesystem::path& path)
{
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // Falls back to the path as given when it cannot be made absolute.
  return vesk::platform::path_to_utf8(error ? path : absolute);
}

void xrt_alloc(std::uint8_t* rdram, xrt_context* ctx)
{
  // The amount in r4 is truncated to 32 bits. r2 gets the payload's KSEG0 address, or 0 on a zero
  // amount or a full heap.
  auto* block = static_cast<std::uint8_t*>(heap_alloc(rdram, static_cast<std::uint32_t>(ctx->r4)));
  ctx->r2 = block ? sign_extend(static_cast<std::uint32_t>(block - rdram) + 0x80000000u) : 0;
}

void xrt_free(std::uint8_t* rdram, xrt_context* ctx)
{
  free_guest_block(rdram, ctx->r4);
}

void get_config_u32(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index)
{
  const config::ConfigValue value = mods::get_mod_config_value(mod_index, read_guest_string(rdram, ctx->r4));
  std::uint32_t result = 0;
  // Enums are taken as is, numbers are truncated and booleans become 0 or 1; a string gives 0.
  if (const auto* enum_value = std::get_if<std::uint32_t>(&value))
    result = *enum_value;
  else if (const auto* number = std::get_if<double>(&value))
    result = static_cast<std::uint32_t>(TRUNC_W_D(*number)); // toward zero
  else if (const auto* flag = std::get_if<bool>(&value))
    result = *flag ? 1 : 0;
  ctx->r2 = sign_extend(result);
}

void get_config_double(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index)
{
  const config::ConfigValue value = mods::get_mod_config_value(mod_index, read_guest_string(rdram, ctx->r4));
  double result = 0.0;
  if (const auto* number = std::get_if<double>(&value))
    result = *number;
  else if (const auto* enum_value = std::get_if<std::uint32_t>(&value))
    result = static_cast<double>(*enum_value);
  else if (const auto* flag = std::get_if<bool>(&value))
    result = *flag ? 1.0 : 0.0;
  // The double result goes back in f0.
  ctx->f0.d = result;
}

void get_config_string(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index)
{
  const config::ConfigValue value = mods::get_mod_config_value(mod_index, read_guest_string(rdram, ctx->r4));
  // Only string values are copied out; the caller frees the copy with xrt_free_config_string.
  if (const auto* text = std::get_if<std::string>(&value))
    return_guest_string(rdram, ctx, *text);
  else
    ctx->r2 = 0;
}

void free_config_string(std::uint8_t* rdram, xrt_context* ctx)
{
  free_guest_block(rdram, ctx->r4);
}

void export_mod_version(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index)
{
  const Version version = mods::get_mod_version(mod_index);
  const gpr addresses[] = {ctx->r4, ctx->r5, ctx->r6};
  const std::int32_t numbers[] = {version.major, version.minor, version.patch};
  for (int i = 0; i < 3; ++i)
  {
    // r4, r5 and r6 each point at a 32-bit output. Each address is aligned down to a word and
    // skipped when it lies outside writable RDRAM.
    const std::uint32_t offset = host_offset(addresses[i]) & ~3u;
    if (offset < rdram_writable_size)
      store_u32(rdram, offset + 0x80000000u, static_cast<std::uint32_t>(numbers[i]));
  }
}

void export_change_save_file(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index)
{
  xrt::change_save_file(mods::get_mod_id(mod_index), read_guest_string(rdram, ctx->r4));
}

void export_save_file_path(std::uint8_t* rdram, xrt_context* ctx)
{
  return_guest_string(rdram, ctx, absolute_utf8(xrt::get_save_file_path()));
}

void export_mod_folder_path(std::uint8_t* rdram, xrt_context* ctx)
{
  return_guest_string(rdram, ctx, absolute_utf8(get_config_path() / "mods"));
}

void export_mod_file_path(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index)
{
  return_guest_string(rdram, ctx, absolute_utf8(mods::get_mod_path(mod_index)));
}

void export_dependency_met(std::uint8_t* rdram, xrt_context* ctx, std::size_t mod_index)
{
  ctx->r2 = static_cast<gpr>(mods::is_dependency_met(mod_index, read_guest_string(rdram, ctx->r4)));
}

// The register state saved for the hooked function whose hook is running; every return getter
// reads its result from here.
const xrt_context& saved()
{
  return mods::current_hook_context();
}

void return_s32(std::uint8_t*, xrt_context* ctx)
{
  // A 32-bit result is sign-extended. The u32 and ptr getters share this handler because the
  // register holds those values the same way.
  ctx->r2 = sign_extend(static_cast<std::uint32_t>(saved().r2));
}

void return_s16(std::uint8_t*, xrt_context* ctx)
{
  ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int16_t>(saved().r2)));
}

void return_u16(std::uint8_t*, xrt_context* ctx)
{
  // Zero-extended: only the low 16 bits survive.
  ctx->r2 = static_cast<std::uint16_t>(saved().r2);
}

void return_s8(std::uint8_t*, xrt_context* ctx)
{
  ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int8_t>(saved().r2)));
}

void return_u8(std::uint8_t*, xrt_context* ctx)
{
  ctx->r2 = static_cast<std::uint8_t>(saved().r2);
}

void return_s64(std::uint8_t*, xrt_context* ctx)
{
  // A 64-bit result spans r2 and r3, one 32-bit half in each, and each half is sign-extended; the
  // u64 getter shares this handler.
  ctx->r2 = sign_extend(static_cast<std::uint32_t>(saved().r2));
  ctx->r3 = sign_extend(static_cast<std::uint32_t>(saved().r3));
}

void return_float(std::uint8_t*, xrt_context* ctx)
{
  ctx->f0.fl = saved().f0.fl;
}

void return_double(std::uint8_t*, xrt_context* ctx)
{
  // A double spans the low words of f0 and f1, copied one at a time.
  ctx->f0.u32l = saved().f0.u32l;
  ctx->f1.u32l = saved().f1.u32l;
}

} // namespace

void register_heap_exports()
{
  // Base exports take only rdram and the context; extended ones also receive a mod index.
  overlays::register_base_export("xrt_alloc", xrt_alloc);
  overlays::register_base_export("xrt_free", xrt_free);
}

} // namespace xrt

namespace xrt::mods
{

void register_config_exports()
{
  overlays::register_extended_export("xrt_get_config_u32", get_config_u32);
  overlays::register_extended_export("xrt_get_config_double", get_config_double);
  overlays::register_extended_export("xrt_get_config_string", get_config_string);
  overlays::register_base_export("xrt_free_config_string", free_config_string);
  overlays::register_extended_export("xrt_get_mod_version", export_mod_version);
  overlays::register_extended_export("xrt_change_save_file", export_change_save_file);
  overlays::register_base_export("xrt_get_save_file_path", export_save_file_path);
  overlays::register_base_export("xrt_get_mod_folder_path", export_mod_folder_path);
  overlays::register_extended_export("xrt_get_mod_file_path", export_mod_file_path);
  overlays::register_extended_export("xrt_is_dependency_met", export_dependency_met);
}

void register_hook_exports()
{
  overlays::register_base_export("xrthook_get_return_s32", return_s32);
  overlays::register_base_export("xrthook_get_return_u32", return_s32);
  overlays::register_base_export("xrthook_get_return_ptr", return_s32);
  overlays::register_base_export("xrthook_get_return_s16", return_s16);
  overlays::register_base_export("xrthook_get_return_u16", return_u16);
  overlays::register_base_export("xrthook_get_return_s8", return_s8);
  overlays::register_base_export("xrthook_get_return_u8", return_u8);
  overlays::register_base_export("xrthook_get_return_s64", return_s64);
  overlays::register_base_export("xrthook_get_return_u64", return_s64);
  overlays::register_base_export("xrthook_get_return_float", return_float);
  overlays::register_base_export("xrthook_get_return_double", return_double);
}

} // namespace xrt::mods
