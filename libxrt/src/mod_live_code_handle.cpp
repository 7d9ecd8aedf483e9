// The code handle of a mod whose MIPS code is translated at load time by the live generator.
#include "V64Orevad/live/live_generator.h"
#include "libxrt/src/mod_loading_private.h"
#include "libxrt/src/mods/hooks.h"

#include <sstream>

namespace xrt::mods
{

// Copies the runtime entry points into the generator inputs and translates the functions of
// context in order. The finished output is kept even when translation stops early, so m_output is
// set whenever construction returns. With regenerated set, the code reads
// inputs.reference_section_addresses as its own section table; otherwise it gets a private table.
LiveRecompilerCodeHandle::LiveRecompilerCodeHandle(const V64Orevad::RecompilerContext& context,
                                                   const CodeHandleInputs& inputs,
                                                   const std::unordered_map<std::size_t, std::size_t>& entry_hooks,
                                                   const std::unordered_map<std::size_t, std::size_t>& return_hooks,
                                                   std::vector<std::uint16_t> section_indices, bool regenerated)
    : m_base_event_index(inputs.base_event_index)
{
  // One zeroed slot per section, filled later through store_section_address. The generated code
  // keeps this vector's data pointer, so the vector must not be resized after this point.
  if (!regenerated)
    m_section_addresses.assign(context.sections.size(), 0);
  V64Orevad::LiveGeneratorInputs live;
  live.base_event_index = inputs.base_event_index;
  live.cop0_status_write = inputs.cop0_status_write;
  live.cop0_status_read = inputs.cop0_status_read;
  live.switch_error = inputs.switch_error;
  live.do_break = inputs.do_break;
  live.get_function = inputs.get_function;
  live.pause_self = pause_self;
  live.trigger_event = inputs.xrt_trigger_event;
  live.reference_section_addresses = inputs.reference_section_addresses;
  live.local_section_addresses = regenerated ? inputs.reference_section_addresses : m_section_addresses.data();
  live.run_hook = run_hook;
  live.entry_func_hooks = entry_hooks;
  live.return_func_hooks = return_hooks;
  live.local_section_index_map = std::move(section_indices);

  V64Orevad::LiveGenerator generator(context.functions.size(), live);
  bool translated = true;
  std::ostringstream messages;
  // Translation stops at the first function that fails, and the messages stream is never read
  // afterwards.
  for (std::size_t i = 0; i < context.functions.size() && translated; ++i)
    translated = V64Orevad::translate_function_live(generator, context, i, messages, {}, true);
  m_output = std::make_unique<V64Orevad::LiveGeneratorOutput>(generator.finish());
  // The handle is ready only if every function translated and the generator also reported good
  // output.
  m_is_good = translated && m_output->good;
}

LiveRecompilerCodeHandle::~LiveRecompilerCodeHandle() = default;

bool LiveRecompilerCodeHandle::is_ready() const
{
  return m_is_good;
}

std::uint32_t LiveRecompilerCodeHandle::api_version() const
{
  return supported_api_version;
}

void LiveRecompilerCodeHandle::bind_import(std::size_t import_index, HostFunction function)
{
  // Points every jump the output holds for import_index at the bound host function.
  m_output->bind_import_jumps(import_index, reinterpret_cast<const void*>(function.function));
}

CodeModLoadError LiveRecompilerCodeHandle::resolve_reference_symbols(const V64Orevad::RecompilerContext&,
                                                                     std::string& detail)
{
  // Each reference jump is aimed at the game function at its section and offset. The first missing
  // symbol returns ReferenceSymbolMissing, with detail filled by reference_symbol_function, and
  // the remaining jumps stay unset.
  for (std::size_t k = 0; k < m_output->num_reference_jumps(); ++k)
  {
    const auto [section, offset] = m_output->reference_jump_symbol(k);
    xrt_func* function = reference_symbol_function(section, offset, detail);
    if (!function)
      return CodeModLoadError::ReferenceSymbolMissing;
    m_output->set_reference_jump_target(k, reinterpret_cast<const void*>(function));
  }
  return CodeModLoadError::Good;
}

std::uint32_t LiveRecompilerCodeHandle::event_index_base() const
{
  return m_base_event_index;
}

void LiveRecompilerCodeHandle::store_section_address(std::size_t section_index, std::int32_t address)
{
  // This is written after the code exists; the generated code reads the value at run time through
  // the table pointer it was given at construction.
  m_section_addresses[section_index] = address;
}

HostFunction LiveRecompilerCodeHandle::function_at(std::size_t function_index) const
{
  return {m_output->functions[function_index]};
}

} // namespace xrt::mods
