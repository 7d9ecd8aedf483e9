/*
 * Builds the game's recompiler context from the parsed symbol file and a code blob, then applies
 * the host recipe to it. build_game_program creates one Section per symbol section and one
 * Function per symbol function. It copies each function's words out of the blob, gives the
 * function a unique C identifier through c_function_name, and adds a matching FunctionPlan. It
 * then binds [bind] functions to their `_xrt` host entries, attaches hooks either as Replaced
 * plans or as prelude lines, and resolves the entry address. add_static_function later grows the
 * same context with jal targets, keeping functions, functions_by_vram, section_functions and plans
 * in step.
 */
#include "V64Orevad/program/game_context.h"

#include "V64Orevad/mips_decoder.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace V64Orevad::program
{
namespace
{

// The host function table's translated-function entries, in the glue's order.
const std::unordered_set<std::string_view>& host_table_names()
{
  // VESK_HOST_FN entries expand to their name as a string and VESK_HOST_SERVICE entries expand to
  // nothing, so the set holds only the translated-function entries of the included table.
  static const std::unordered_set<std::string_view> s_names = {
#define VESK_HOST_FN(name) #name,
#define VESK_HOST_SERVICE(name)
#include "xrt/host_functions.inc"
#undef VESK_HOST_SERVICE
#undef VESK_HOST_FN
  };
  return s_names;
}

// Names a translated function must not take: C and C++ keywords, the C library the generated code and the glue
// include, the generated-code contract (xrt/recomp.h) and the glue's own names.
const std::unordered_set<std::string_view>& reserved_names()
{
  static const std::unordered_set<std::string_view> s_names = {
      // C and C++ keywords
      "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
      "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
      "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while", "bool",
      "true", "false", "alignas", "alignof", "and", "and_eq", "asm", "bitand", "bitor", "catch", "class", "compl",
      "concept", "consteval", "constexpr", "constinit", "const_cast", "co_await", "co_return", "co_yield", "decltype",
      "delete", "dynamic_cast", "explicit", "export", "friend", "mutable", "namespace", "new", "noexcept", "not",
      "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "reinterpret_cast", "requires",
      "static_assert", "static_cast", "template", "this", "thread_local", "throw", "try", "typeid", "typename", "using",
      "virtual", "wchar_t", "xor", "xor_eq", "char8_t", "char16_t", "char32_t", "main", "errno", "assert", "offsetof",
      "NULL", "stdin", "stdout", "stderr",
      // <string.h>, <strings.h>
      "memcpy", "memmove", "memset", "memcmp", "memchr", "strcpy", "strncpy", "strcat", "strncat", "strcmp", "strncmp",
      "strcoll", "strxfrm", "strchr", "strrchr", "strspn", "strcspn", "strpbrk", "strstr", "strtok", "strlen",
      "strerror", "strdup", "strndup", "strnlen", "bzero", "bcopy", "bcmp", "index", "rindex", "ffs", "strcasecmp",
      "strncasecmp", "stpcpy", "memccpy", "mempcpy", "strsep",
      // <stdlib.h>
      "abs", "labs", "llabs", "div", "ldiv", "lldiv", "atof", "atoi", "atol", "atoll", "strtod", "strtof", "strtold",
      "strtol", "strtoll", "strtoul", "strtoull", "rand", "srand", "random", "srandom", "malloc", "calloc", "realloc",
      "free", "aligned_alloc", "abort", "atexit", "at_quick_exit", "exit", "_Exit", "quick_exit", "getenv", "system",
      "bsearch", "qsort", "mblen", "mbtowc", "wctomb", "mbstowcs", "wcstombs", "alloca", "setenv", "unsetenv", "putenv",
      "posix_memalign",
      // <stdio.h>
      "printf", "fprintf", "sprintf", "snprintf", "vprintf", "vfprintf", "vsprintf", "vsnprintf", "scanf", "fscanf",
      "sscanf", "puts", "fputs", "gets", "fgets", "putchar", "getchar", "putc", "getc", "fputc", "fgetc", "ungetc",
      "fopen", "freopen", "fclose", "fflush", "fread", "fwrite", "fseek", "ftell", "rewind", "fgetpos", "fsetpos",
      "feof", "ferror", "clearerr", "perror", "remove", "rename", "tmpfile", "tmpnam", "setbuf", "setvbuf", "fileno",
      "popen", "pclose", "dprintf", "getline", "getdelim",
      // <ctype.h>
      "isalnum", "isalpha", "isblank", "iscntrl", "isdigit", "isgraph", "islower", "isprint", "ispunct", "isspace",
      "isupper", "isxdigit", "tolower", "toupper", "isascii", "toascii",
      // <time.h>, <setjmp.h>, <signal.h>
      "time", "clock", "difftime", "mktime", "asctime", "ctime", "gmtime", "localtime", "strftime", "timespec_get",
      "setjmp", "longjmp", "signal", "raise", "sleep", "usleep", "read", "write", "open", "close",
      // <fenv.h>
      "feclearexcept", "fegetexceptflag", "feraiseexcept", "fesetexceptflag", "fetestexcept", "fegetround",
      "fesetround", "fegetenv", "feholdexcept", "fesetenv", "feupdateenv",
      // <stdint.h> and <stddef.h> types
      "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "intptr_t", "uintptr_t",
      "size_t", "ptrdiff_t", "max_align_t", "intmax_t", "uintmax_t", "wint_t", "ssize_t",
      // xrt/recomp.h
      "gpr", "fpr", "xrt_context", "xrt_func", "rdram", "ctx", "hi", "lo", "result", "c1cs", "cop0_status_read",
      "cop0_status_write", "switch_error", "do_break", "pause_self", "get_function", "do_lwl", "do_lwr", "do_ldl",
      "do_ldr", "do_swl", "do_swr", "do_sdl", "do_sdr", "set_cop1_cs", "get_cop1_cs", "section_addresses",
      "reference_section_addresses", "base_event_index", "DIV", "DIVU", "DDIV", "DDIVU", "DMULT", "DMULTU", "S32",
      "U32", "S64", "U64", "SIGNED", "ADD32", "SUB32", "MUL_S", "MUL_D", "DIV_S", "DIV_D", "MEM_W", "MEM_WU", "MEM_H",
      "MEM_HU", "MEM_B", "MEM_BU", "LD", "SD", "CVT_S_W", "CVT_D_W", "CVT_S_L", "CVT_D_L", "CVT_D_S", "CVT_S_D",
      "CVT_W_S", "CVT_W_D", "CVT_L_S", "CVT_L_D", "TRUNC_W_S", "TRUNC_W_D", "TRUNC_L_S", "TRUNC_L_D", "ROUND_W_S",
      "ROUND_W_D", "ROUND_L_S", "ROUND_L_D", "RELOC_HI16", "RELOC_LO16", "REF_RELOC_HI16", "REF_RELOC_LO16",
      "LOOKUP_FUNC", "CHECK_FR", "NAN_CHECK", "TRACE_ENTRY", "TRACE_RETURN", "XRT_FUNC", "XRT_ADDR", "XRT_STATUS_FR",
      "XRT_HOST_OFFSET", "XRT_RELOC_HI", "XRT_RELOC_LO",
      // the glue (game_lib.cpp, game_rsp.cpp, host_calls.inc)
      "vesk_game_init", "vesk_game_audio_entry", "vesk_game_dmem", "dmem", "aspMain", "host", "s_host", "s_overlays",
      "s_descriptor", "kOverlayCount", "vesk_sections", "vesk_section_index_table", "vesk_glue", "std",
      "VESK_BOOT_ENTRY",
      // <math.h>
      "acos", "asin", "atan", "atan2", "cos", "sin", "tan", "acosh", "asinh", "atanh", "cosh", "sinh", "tanh", "exp",
      "exp2", "expm1", "frexp", "ilogb", "ldexp", "log", "log10", "log1p", "log2", "logb", "modf", "scalbn", "scalbln",
      "cbrt", "fabs", "hypot", "pow", "sqrt", "erf", "erfc", "lgamma", "tgamma", "ceil", "floor", "nearbyint", "rint",
      "lrint", "llrint", "round", "lround", "llround", "trunc", "fmod", "remainder", "remquo", "copysign", "nan",
      "nextafter", "nexttoward", "fdim", "fmax", "fmin", "fma", "isnan", "isinf", "isfinite", "isnormal", "signbit",
      "fpclassify", "isgreater", "isless", "sincos", "gamma", "j0", "j1", "jn", "y0", "y1", "yn", "drem", "significand",
      "finite", "exp10", "pow10"};
  return s_names;
}

// <math.h> functions also come with f and l suffixes.
bool is_reserved(const std::string& name)
{
  const auto& names = reserved_names();
  if (names.contains(name))
    return true;
  // A name ending in f or l is also reserved when its stem is, so sqrtf and sqrtl clash with sqrt,
  // and so does a stem-plus-suffix such as intl.
  if (name.size() > 1 && (name.back() == 'f' || name.back() == 'l') &&
      names.contains(std::string_view(name).substr(0, name.size() - 1)))
    return true;
  // Leading underscores are the implementation's; static_ is the translation's name for functions found by jal;
  // xrt_ and vesk_hook_ prefix the contract's and this program's helpers.
  return name.starts_with("_") || name.starts_with("static_") || name.starts_with("xrt_") ||
         name.starts_with("vesk_hook_") || host_table_names().contains(name);
}

// `move rX, $ra` at the start of a function whose only return is `jr rX`, with rX written nowhere else, is a
// return; turning the jr into `jr $ra` keeps it one instead of a call through the function lookup.
void rewrite_saved_return(Function& function)
{
  // Function words keep the binary's big-endian byte order.
  const auto word_at = [&](size_t i) { return word_to_host(function.words[i]); };
  const size_t count = function.words.size();
  // Only the first four instructions are searched for the move that saves $ra.
  for (size_t i = 0; i < count && i < 4; i++)
  {
    const Instruction move = decode(word_at(i), function.vram + static_cast<uint32_t>(i * 4));
    // The move is recognised as or, addu or daddu of $ra with $zero, in either operand order.
    const bool is_move = (move.id == InstrId::or_ || move.id == InstrId::addu || move.id == InstrId::daddu) &&
                         ((move.rs() == 31 && move.rt() == 0) || (move.rs() == 0 && move.rt() == 31));
    if (!is_move)
      continue;
    const int saved = move.rd();
    // Only callee-saved registers qualify: $s0 to $s7 (16 to 23) and $s8 (30).
    if (!((saved >= 16 && saved <= 23) || saved == 30))
      continue;
    std::vector<size_t> returns;
    bool written = false;
    // Every other instruction is scanned: each jr through the saved register is a candidate
    // return, and any write to that register, as rd or as rt, rules the rewrite out.
    for (size_t j = 0; j < count; j++)
    {
      if (j == i)
        continue;
      const Instruction instr = decode(word_at(j), function.vram + static_cast<uint32_t>(j * 4));
      if (instr.id == InstrId::jr && instr.rs() == saved)
        returns.push_back(j);
      if ((instr.writes_rd() && instr.rd() == saved) || (instr.writes_rt() && instr.rt() == saved))
        written = true;
    }
    // Without that guarantee the register might not hold the return address at the jr, so the
    // function is left as it is.
    if (written || returns.empty())
      continue;
    for (size_t j : returns)
    {
      // Replaces the rs field (bits 21 to 25) with 31, e.g. jr $s0 encoded as 0x02000008 becomes
      // jr $ra, 0x03E00008, and stores the word back through word_to_host.
      const uint32_t jr_ra = (word_at(j) & ~(31u << 21)) | (31u << 21);
      function.words[j] = word_to_host(jr_ra);
    }
    // Only the first qualifying move is handled.
    return;
  }
}

std::string argument_text(int64_t argument)
{
  // Prints the low 32 bits as a hex literal that the generated C sign-extends to 64 bits, e.g. -1
  // gives (gpr)(int64_t)(int32_t)0xFFFFFFFFu.
  return fmt::format("(gpr)(int64_t)(int32_t)0x{:08X}u", static_cast<uint32_t>(argument));
}

std::string hook_prelude(const HookBinding& hook)
{
  std::string call;
  // Observe calls the host directly. Decline returns before the body when the forwarder reports
  // nonzero, and Answer does the same after setting r2 to 1. Any other kind, including Replace,
  // yields an empty call.
  switch (hook.kind)
  {
  case HookKind::Observe:
    call = fmt::format("{}(rdram, ctx);", hook.host);
    break;
  case HookKind::Decline:
    call = fmt::format("if ({}(rdram, ctx)) return;", result_hook_forwarder({hook.host, hook.kind}));
    break;
  case HookKind::Answer:
    call = fmt::format("if ({}(rdram, ctx)) {{ ctx->r2 = 1; return; }}", result_hook_forwarder({hook.host, hook.kind}));
    break;
  default:
    break;
  }
  if (!hook.has_argument)
    return call;
  // The hook takes its argument in a2; the function's own a2 is given back when its body runs.
  return fmt::format("{{ const gpr saved_a2 = ctx->r6; ctx->r6 = {}; {} ctx->r6 = saved_a2; }}",
                     argument_text(hook.argument), call);
}

} // namespace

std::string c_function_name(const std::string& symbol, uint32_t vram)
{
  std::string name = symbol;
  for (char& c : name)
  {
    // Every byte outside [A-Za-z0-9_] becomes '_', including each byte of a multibyte character.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      c = '_';
  }
  // Reserved names, empty names and names with a leading digit get the address appended; the last
  // two also get an f_ prefix. For example, printf at 0x80001234 becomes printf_80001234, 2d at
  // 0x80001000 becomes f_2d_80001000, and an empty name becomes f__80001000.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || is_reserved(name))
    name = fmt::format("{}{}_{:08X}", name.empty() || (name[0] >= '0' && name[0] <= '9') ? "f_" : "", name, vram);
  return name;
}

std::string result_hook_forwarder(const ResultHook& hook)
{
  // Answer hooks get vesk_hook_answer_<host> and other kinds get vesk_hook_handled_<host>;
  // is_reserved refuses the vesk_hook_ prefix, so no translated function can take these names.
  return fmt::format("vesk_hook_{}_{}", hook.kind == HookKind::Answer ? "answer" : "handled", hook.host);
}

size_t add_static_function(GameProgram& program, uint16_t section_index, uint32_t vram)
{
  RecompilerContext& context = program.context;
  const Section& section = context.sections[section_index];
  // The function runs from vram to the closest known function start above it, or to the section's
  // end. For example, in a section at 0x80100000 of size 0x400 with functions at 0x80100100 and
  // 0x80100300, vram 0x80100200 ends at 0x80100300, giving 64 words.
  uint32_t end = section.vram + section.size;
  for (size_t index : context.section_functions[section_index])
  {
    const uint32_t start = context.functions[index].vram;
    if (start > vram && start < end)
      end = start;
  }
  Function function;
  function.vram = vram;
  // vram must lie inside the section, because the ROM offset comes from its distance to the
  // section's vram.
  function.rom = section.rom + (vram - section.vram);
  function.section_index = section_index;
  // is_reserved refuses the static_ prefix, so this name cannot clash with one made by
  // c_function_name.
  function.name = fmt::format("static_{}_{:08X}", section_index, vram);
  function.words.resize((end - vram) / 4);
  std::memcpy(function.words.data(), context.rom.data() + function.rom, function.words.size() * 4);
  rewrite_saved_return(function);
  const size_t index = context.functions.size();
  context.functions.push_back(std::move(function));
  // The lookup tables and plans must grow together, because plans is indexed like functions.
  context.functions_by_vram[vram].push_back(index);
  context.section_functions[section_index].push_back(index);
  program.plans.push_back(FunctionPlan{});
  return index;
}

bool build_game_program(const HostRecipe& recipe, const std::vector<SymbolSection>& sections, std::vector<uint8_t> blob,
                        GameProgram& program, std::string& error)
{
  // The output is reset first, so it never keeps contents from an earlier call, even when this
  // call fails partway.
  program = GameProgram{};
  RecompilerContext& context = program.context;
  context.rom = std::move(blob);
  // Only fewer than SectionEvent sections are accepted, because relocations use SectionEvent as a
  // target tag and no section index may reach it.
  if (sections.size() >= SectionEvent)
  {
    error = fmt::format("the symbol file has {} sections, more than the translation can number", sections.size());
    return false;
  }

  std::unordered_map<std::string, std::vector<size_t>> by_symbol;
  std::unordered_set<std::string> c_names;
  for (size_t s = 0; s < sections.size(); s++)
  {
    const SymbolSection& in = sections[s];
    // Summing in 64 bits keeps a large rom plus size from wrapping past the check.
    if (uint64_t{in.rom} + in.size > context.rom.size())
    {
      error = fmt::format("section {} (rom 0x{:X}, size 0x{:X}) lies outside the code blob (0x{:X} bytes)", in.name,
                          in.rom, in.size, context.rom.size());
      return false;
    }
    Section section;
    section.rom = in.rom;
    section.vram = in.vram;
    section.size = in.size;
    section.name = in.name;
    // Sections with relocations (the front-end overlays) run wherever the game loads them.
    section.relocatable = !in.relocs.empty();
    for (const SymbolReloc& reloc : in.relocs)
    {
      Reloc out;
      out.address = reloc.vram;
      // Every symbol-file relocation targets its own section, stored as an offset from that
      // section's vram.
      out.target_section = static_cast<uint16_t>(s);
      out.target_section_offset = reloc.target_vram - in.vram;
      out.type = reloc.type;
      section.relocs.push_back(out);
    }
    // A stable sort by address keeps relocations at the same address in file order.
    std::stable_sort(section.relocs.begin(), section.relocs.end(),
                     [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    context.sections.push_back(std::move(section));
    // section_functions stays parallel to sections, so index s selects this section's list.
    context.section_functions.emplace_back();

    for (const SymbolFunction& f : in.functions)
    {
      Function function;
      function.vram = f.vram;
      function.rom = in.rom + (f.vram - in.vram);
      function.section_index = static_cast<uint16_t>(s);
      // A size not divisible by four drops the trailing bytes.
      function.words.resize(f.size / 4);
      std::memcpy(function.words.data(), context.rom.data() + function.rom, function.words.size() * 4);
      rewrite_saved_return(function);
      std::string name = c_function_name(f.name, f.vram);
      // Clashing C names get the address appended, then the section index. For example, foo at
      // 0x80001000 in sections 1 and 2 gives foo and foo_80001000, and a third copy in section 3
      // gives foo_80001000_s3.
      if (c_names.contains(name))
        name = fmt::format("{}_{:08X}", name, f.vram);
      if (c_names.contains(name))
        name = fmt::format("{}_s{}", name, s);
      c_names.insert(name);
      function.name = std::move(name);
      const size_t index = context.functions.size();
      context.functions.push_back(std::move(function));
      context.functions_by_vram[f.vram].push_back(index);
      context.section_functions[s].push_back(index);
      // The plan keeps the original symbol name; by_symbol gathers every function that shares it,
      // since names may repeat across sections.
      program.plans.push_back(FunctionPlan{FunctionRole::Translate, f.name, {}});
      by_symbol[f.name].push_back(index);
    }
  }

  std::set<std::string> called;
  // Each bound name must exist and have a `<name>_xrt` host entry; every function with that symbol
  // is then bound and renamed to the entry, which generated code calls by name.
  for (const std::string& name : recipe.bind)
  {
    auto it = by_symbol.find(name);
    if (it == by_symbol.end())
    {
      error = fmt::format("[bind] names {}, but the symbol file has no function of that name", name);
      return false;
    }
    const std::string host = name + "_xrt";
    if (!host_table_names().contains(host))
    {
      error = fmt::format("[bind] names {}, but the host function table has no {}", name, host);
      return false;
    }
    for (size_t index : it->second)
    {
      program.plans[index].role = FunctionRole::Bound;
      context.functions[index].name = host;
    }
    called.insert(host);
  }

  std::set<std::pair<std::string, HookKind>> result_hooks;
  for (const HookBinding& hook : recipe.hooks)
  {
    // A hook host must be in the host table but must not be an _xrt entry point.
    if (!host_table_names().contains(hook.host) || hook.host.ends_with("_xrt"))
    {
      error = fmt::format("[[hook]] of {}: {} is not a hook of the host function table", hook.function, hook.host);
      return false;
    }
    auto it = by_symbol.find(hook.function);
    // A hook must name exactly one function; the error message reports 0 or the number of
    // duplicates.
    if (it == by_symbol.end() || it->second.size() != 1)
    {
      error = fmt::format("[[hook]] of {}: the symbol file has {} functions of that name", hook.function,
                          it == by_symbol.end() ? 0 : it->second.size());
      return false;
    }
    const size_t index = it->second.front();
    Function& function = context.functions[index];
    FunctionPlan& plan = program.plans[index];
    // inserted_lines[-1] holds a hook prelude, so a second hook on the same function, or a hook on
    // a bound or replaced one, is rejected.
    if (plan.role != FunctionRole::Translate || function.inserted_lines.contains(-1))
    {
      error = fmt::format("[[hook]] of {}: the function is already bound or hooked", hook.function);
      return false;
    }
    // A replacing hook adds no prelude: the plan carries the hook, and its host is called by name.
    if (hook.kind == HookKind::Replace)
    {
      plan.role = FunctionRole::Replaced;
      plan.hook = hook;
      called.insert(hook.host);
      continue;
    }
    function.inserted_lines[-1] = hook_prelude(hook);
    // Observe hosts are called directly; Decline and Answer hosts are reached through forwarders,
    // recorded once per host and kind.
    if (hook.kind == HookKind::Observe)
      called.insert(hook.host);
    else
      result_hooks.insert({hook.host, hook.kind});
  }
  // Both sets remove duplicates and sort, so the lists come out in a fixed order.
  program.host_functions_called.assign(called.begin(), called.end());
  for (const auto& [host, kind] : result_hooks)
    program.result_hooks.push_back({host, kind});

  // An address maps to the first function registered at it; on failure the lambda sets error and
  // returns false.
  const auto find_start = [&](uint32_t vram, const char* what, size_t& out)
  {
    auto it = context.functions_by_vram.find(vram);
    if (it == context.functions_by_vram.end() || it->second.empty())
    {
      error = fmt::format("[game] {} 0x{:08X} is not the start of a function in the symbol file", what, vram);
      return false;
    }
    out = it->second.front();
    return true;
  };
  if (!find_start(recipe.entry, "entry", program.entry_function))
    return false;
  size_t game_entry = 0;
  // A game_entry of 0 skips the check; any other value must also be the start of a function.
  if (recipe.game_entry != 0 && !find_start(recipe.game_entry, "game_entry", game_entry))
    return false;
  return true;
}

} // namespace V64Orevad::program
