// The live generator's finish: error exits of jump tables, code placed in executable pages, entry points,
// host jump tables and the calls linked afterwards; jump stubs.
#include "V64Orevad/live/live_generator_private.h"
#include "common/platform.h"

#include <cstring>
#include <unordered_map>

namespace V64Orevad
{

using namespace live;
using asmjit::imm;

namespace
{

// Host page size used to round every code reservation.
constexpr size_t kPage = 4096;

size_t round_to_pages(size_t size)
{
  // Rounds up to a whole number of pages, e.g. 5000 gives (5000 + 4095) / 4096 * 4096 = 8192; 0
  // stays 0.
  return (size + kPage - 1) / kPage * kPage;
}

// Copies the assembled code into new pages and makes them executable; empty on failure.
ExecutableCode place_code(asmjit::CodeHolder& code, size_t& size)
{
  // Sections must be flattened and links resolved before codeSize() reports the final layout that
  // is copied below.
  if (code.flatten() != asmjit::kErrorOk || code.resolveUnresolvedLinks() != asmjit::kErrorOk)
    return {};
  size = code.codeSize();
  // Empty code still reserves one page, because round_to_pages(0) would be 0.
  const size_t reserved = round_to_pages(size == 0 ? 1 : size);
  void* base = vesk::platform::reserve_memory(reserved);
  if (!base)
    return {};
  // From here `placed` owns the reservation, so each failing return below releases the pages
  // through its destructor.
  ExecutableCode placed(base, reserved);
  // The steps run in order: commit the pages, relocate to the real base so absolute addresses are
  // right, copy the code while padding the rest of the reservation, then switch the pages to
  // executable.
  if (!vesk::platform::commit_memory(base, reserved) ||
      code.relocateToBase(reinterpret_cast<uint64_t>(base)) != asmjit::kErrorOk ||
      code.copyFlattenedData(base, reserved, asmjit::CopySectionFlags::kPadTargetBuffer) != asmjit::kErrorOk ||
      !vesk::platform::make_code_executable(base, reserved))
    return {};
  return placed;
}

} // namespace

// The moved-from object is left empty, so only one owner ever releases the pages.
ExecutableCode::ExecutableCode(ExecutableCode&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_reserved(std::exchange(other.m_reserved, 0))
{
}

// Releases this object's own pages before taking over the other's; self-assignment changes
// nothing.
ExecutableCode& ExecutableCode::operator=(ExecutableCode&& other) noexcept
{
  if (this != &other)
  {
    if (m_base)
      vesk::platform::release_memory(m_base, m_reserved);
    m_base = std::exchange(other.m_base, nullptr);
    m_reserved = std::exchange(other.m_reserved, 0);
  }
  return *this;
}

ExecutableCode::~ExecutableCode()
{
  if (m_base)
    vesk::platform::release_memory(m_base, m_reserved);
}

// Overwrites an 8-byte absolute address inside placed code, making that span writable for the copy
// and executable again afterwards.
void ExecutableCode::patch_address(uint8_t* where, const void* value)
{
  const auto address = reinterpret_cast<uint64_t>(value);
  vesk::platform::make_code_writable(where, sizeof address);
  std::memcpy(where, &address, sizeof address);
  vesk::platform::make_code_executable(where, sizeof address);
}

// Returns the section index and section offset recorded for reference jump i; i must be below the
// number of recorded jumps.
std::pair<uint16_t, uint32_t> LiveGeneratorOutput::reference_jump_symbol(size_t i) const
{
  return {reference_symbol_jumps[i].section_index, reference_symbol_jumps[i].target_section_offset};
}

void LiveGeneratorOutput::set_reference_jump_target(size_t i, const void* target)
{
  code.patch_address(reference_symbol_jumps[i].patch_address, target);
}

// One import index can have several call sites; each is patched to the same target, and an index
// with no sites patches nothing.
void LiveGeneratorOutput::bind_import_jumps(size_t import_index, const void* target)
{
  const auto [first, last] = import_jumps_by_index.equal_range(import_index);
  for (auto it = first; it != last; ++it)
    code.patch_address(it->second, target);
}

// Returns an output with good left false if generation errored or any locally called function
// never got a head.
LiveGeneratorOutput LiveGenerator::finish()
{
  LiveGeneratorState& s = *m_state;
  LiveGeneratorOutput output;
  if (s.errored)
    return output;
  for (const size_t called : s.local_calls)
    if (!s.function_heads[called])
      return output;

  if (!s.switch_error_exits.empty())
  {
    // Each exit names the function its table belongs to.
    std::unordered_map<std::string, const char*> names;
    // Copies each distinct function name once; the pointers stay valid because the output's
    // string_literals owns the buffers.
    for (const SwitchErrorExit& exit : s.switch_error_exits)
    {
      if (names.contains(exit.function_name))
        continue;
      auto text = std::make_unique<char[]>(exit.function_name.size() + 1);
      std::memcpy(text.get(), exit.function_name.c_str(), exit.function_name.size() + 1);
      names.emplace(exit.function_name, text.get());
      output.string_literals.push_back(std::move(text));
    }
    // All exits share one `leave` label and a single epilogue.
    const asmjit::Label leave = s.assembler.newLabel();
    for (const SwitchErrorExit& exit : s.switch_error_exits)
    {
      s.assembler.bind(exit.label);
      // The switch_error host function receives the function name, the jr address and the table
      // address.
      s.assembler.mov(Arg0, imm(reinterpret_cast<uint64_t>(names.at(exit.function_name))));
      s.assembler.mov(Arg1.r32(), imm(exit.jr_vram));
      s.assembler.mov(Arg2.r32(), imm(exit.table_vram));
      s.call_host(reinterpret_cast<const void*>(s.inputs.switch_error));
      s.assembler.jmp(leave);
    }
    s.assembler.bind(leave);
    s.emit_epilogue();
    // Cleared so that these exits are not emitted again.
    s.switch_error_exits.clear();
  }

  size_t size = 0;
  ExecutableCode code = place_code(s.code, size);
  if (!code.base())
  {
    // No placed code refers to the name copies, so they are dropped.
    output.string_literals.clear();
    return output;
  }
  uint8_t* base = code.base();
  // Entries for functions without a head stay null.
  output.functions.resize(s.function_labels.size());
  for (size_t i = 0; i < s.function_labels.size(); i++)
    if (s.function_heads[i])
      output.functions[i] = reinterpret_cast<xrt_func*>(base + s.code.labelOffsetFromBase(s.function_labels[i]));
  for (size_t i = 0; i < s.reference_symbols.size(); i++)
    output.reference_symbol_jumps.push_back(
        {s.reference_symbols[i].first, s.reference_symbols[i].second, base + s.reference_call_offsets[i]});
  for (const RewritableCall& call : s.import_calls)
    output.import_jumps_by_index.emplace(call.key, base + call.patch_offset);
  for (ResolvedTable& table : s.resolved_switch_tables)
  {
    // Jump-table entries become absolute case addresses, which are only known once the base is
    // fixed.
    for (size_t i = 0; i < table.labels.size(); i++)
      table.table[i] = base + s.code.labelOffsetFromBase(table.labels[i]);
    output.jump_tables.push_back(std::move(table.table));
  }
  s.resolved_switch_tables.clear();
  output.code = std::move(code);
  output.code_size = size;
  output.good = true;
  return output;
}

// Builds a small stub that keeps the first two arguments, puts `value` in the third and jumps to
// `target`.
JumpStub create_jump_stub(const void* target, uint64_t value)
{
  asmjit::CodeHolder code;
  code.init(asmjit::Environment::host());
  x86::Assembler assembler(&code);
  // Arguments 0 and 1 (rdram, ctx) stay where they are; the value becomes argument 2.
  assembler.mov(Arg2, imm(value));
  assembler.mov(CallTarget, imm(reinterpret_cast<uint64_t>(target)));
  assembler.jmp(CallTarget);
  size_t size = 0;
  ExecutableCode placed = place_code(code, size);
  if (!placed.base())
    return {};
  JumpStub stub;
  stub.entry = reinterpret_cast<xrt_func*>(placed.base());
  // Heap-allocated so the stub owns its pages until free_jump_stub deletes it.
  stub.code = new ExecutableCode(std::move(placed));
  return stub;
}

void free_jump_stub(JumpStub& stub)
{
  // Deleting a null code pointer does nothing, so an empty stub can be freed; the stub is then
  // reset.
  delete static_cast<ExecutableCode*>(stub.code);
  stub = {};
}

} // namespace V64Orevad
