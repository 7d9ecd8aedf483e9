// The recompiler context of the game: sections and functions from the symbol file over the code blob, with the
// recipe's bound functions and hooks applied.
#pragma once

#include "V64Orevad/program/game_recipe.h"
#include "V64Orevad/recompiler_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace V64Orevad::program
{

enum class FunctionRole : uint8_t
{
  Translate, // translated from its MIPS code (hook preludes are inserted lines)
  Bound,     // not translated: its name is the host's `<symbol>_xrt` entry point
  Replaced,  // not translated: its body is the call of a replacing hook
};

struct FunctionPlan
{
  FunctionRole role = FunctionRole::Translate;
  std::string symbol; // name in the symbol file (empty for static functions found by jal)
  HookBinding hook;   // for Replaced: the hook
};

// A host hook whose result the translated code reads (decline and answer kinds).
struct ResultHook
{
  std::string host;
  HookKind kind = HookKind::Decline;
};

struct GameProgram
{
  RecompilerContext context;
  std::vector<FunctionPlan> plans;                // one per context function
  std::vector<std::string> host_functions_called; // void host functions that generated code calls by name
  std::vector<ResultHook> result_hooks;
  size_t entry_function = 0;
};

// `blob` becomes the context's rom. False with a one-line reason in error.
bool build_game_program(const HostRecipe& recipe, const std::vector<SymbolSection>& sections, std::vector<uint8_t> blob,
                        GameProgram& program, std::string& error);

// Adds a function found as a jal target inside `section_index` (the translation names it static_<s>_<vram>); it
// ends at the next known function start or at the section's end. Returns its index.
size_t add_static_function(GameProgram& program, uint16_t section_index, uint32_t vram);

// C identifier for a symbol: characters outside [A-Za-z0-9_] become '_', and a name that would clash with the C
// library, the generated-code contract or the glue gets the function's address appended.
std::string c_function_name(const std::string& symbol, uint32_t vram);

// Name of the typed forwarder through which generated code reads a hook's result.
std::string result_hook_forwarder(const ResultHook& hook);

} // namespace V64Orevad::program
