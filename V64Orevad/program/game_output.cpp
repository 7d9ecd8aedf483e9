/*
 * Turns the planned game functions into C text and writes the game library's sources from it.
 * translate_game walks context.functions in order and leaves one text per function, empty for
 * bound ones. It keeps going while add_static_function leaves more functions to translate.
 * write_game_output then packs the non-empty texts into funcs_<n>.c files through plan_files,
 * writes the section table and hook forwarders to vesk_sections.inc, and declares the names in
 * funcs.h. texts is indexed like context.functions, so translate_game must run first on the same
 * program.
 */
#include "V64Orevad/program/game_output.h"

#include "V64Orevad/translate.h"
#include "common/platform.h"
#include "common/regular_files.h"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>
#include <set>
#include <sstream>

namespace V64Orevad::program
{
namespace
{

namespace fs = std::filesystem;

// Returns false with the path (as UTF-8) and the writer's reason in error; error is left alone on
// success.
bool write_text(const fs::path& path, const std::string& text, std::string& error)
{
  std::string reason;
  if (!vesk::write_file(path, text.data(), text.size(), &reason))
  {
    error = fmt::format("cannot write {}: {}", vesk::platform::path_to_utf8(path), reason);
    return false;
  }
  return true;
}

// Emits a body that forwards to the hook's host function under the game function's name. With an
// argument, r6 gets it sign-extended from 32 bits: 0x80000000 prints as 0x80000000u and becomes
// (int64_t)-2147483648.
std::string replaced_function_text(const Function& function, const HookBinding& hook)
{
  std::string text = fmt::format("XRT_FUNC void {}(uint8_t* rdram, xrt_context* ctx) {{\n", function.name);
  if (hook.has_argument)
    text += fmt::format("    ctx->r6 = (gpr)(int64_t)(int32_t)0x{:08X}u;\n", static_cast<uint32_t>(hook.argument));
  text += fmt::format("    {}(rdram, ctx);\n}}\n", hook.host);
  return text;
}

// True only when a function at vram in this section has words; a listed function with no words, or
// one at the same vram in another section, does not count.
bool has_code_at(const RecompilerContext& context, uint16_t section, uint32_t vram)
{
  auto it = context.functions_by_vram.find(vram);
  if (it == context.functions_by_vram.end())
    return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](size_t index)
                     {
                       const Function& f = context.functions[index];
                       return f.section_index == section && !f.words.empty();
                     });
}

// Files in compile order, largest first: the longest functions open the first files, which are filled to
// about an eighth of the code still to place (within the size bounds), so that files shrink towards the end and
// the compile jobs, taken in name order by any number of workers, end close together.
std::vector<std::vector<size_t>> plan_files(const std::vector<std::string>& texts)
{
  // Bound functions leave empty texts and get no place in any file.
  std::vector<size_t> items;
  size_t remaining = 0;
  for (size_t i = 0; i < texts.size(); i++)
  {
    if (!texts[i].empty())
    {
      items.push_back(i);
      remaining += texts[i].size();
    }
  }
  // Stable, so texts of equal size keep index order.
  std::stable_sort(items.begin(), items.end(), [&](size_t a, size_t b) { return texts[a].size() > texts[b].size(); });
  std::vector<std::vector<size_t>> files;
  size_t target = 0;
  size_t filled = 0;
  for (size_t item : items)
  {
    const size_t size = texts[item].size();
    // A file just opened (filled == 0) takes its first text even when that text exceeds the
    // target, so no file is empty. The target is set once per file from what is still unplaced: 8
    // MiB left gives 1 MiB, clamped to 512 KiB; 1 MiB gives 128 KiB; 200 KiB gives 25 KiB, raised
    // to 64 KiB.
    if (files.empty() || (filled != 0 && filled + size > target))
    {
      files.emplace_back();
      target = std::clamp(remaining / kFileSpread, kSmallestFileBytes, kLargestFileBytes);
      filled = 0;
    }
    files.back().push_back(item);
    filled += size;
    remaining -= size;
  }
  // With nothing to place, one empty file is still planned, so write_game_output can take its name
  // width from files.size() - 1.
  if (files.empty())
    files.emplace_back();
  // Within a file, functions go back to texts order.
  for (std::vector<size_t>& file : files)
    std::sort(file.begin(), file.end());
  return files;
}

} // namespace

bool translate_game(GameProgram& program, std::vector<std::string>& texts, OutputSummary& summary, std::string& error)
{
  RecompilerContext& context = program.context;
  // One list of call-target addresses per section, handed to translate_function_to_c and drained
  // after each pass.
  std::vector<std::vector<uint32_t>> statics(context.sections.size());
  texts.clear();
  size_t next = 0;
  // Each pass translates from next to the current end. Functions added by add_static_function lie
  // past next, so the following pass picks them up; the loop stops when a pass adds none.
  while (next < context.functions.size())
  {
    for (; next < context.functions.size(); next++)
    {
      const FunctionPlan& plan = program.plans[next];
      const Function& function = context.functions[next];
      // Each case pushes exactly one text, keeping texts[i] the text of functions[i].
      switch (plan.role)
      {
      case FunctionRole::Bound:
        // The empty text keeps indices aligned; plan_files skips it.
        texts.emplace_back();
        summary.bound++;
        break;
      case FunctionRole::Replaced:
        texts.push_back(replaced_function_text(function, plan.hook));
        summary.replaced++;
        break;
      case FunctionRole::Translate:
      {
        std::ostringstream out;
        if (!translate_function_to_c(context, next, out, statics, false))
        {
          error = fmt::format("cannot translate {} (0x{:08X})", function.name, function.vram);
          return false;
        }
        texts.push_back(out.str());
        summary.translated++;
        break;
      }
      }
    }
    // Sorting and unique drop repeated targets, so a function called from many places is added
    // once.
    for (size_t s = 0; s < statics.size(); s++)
    {
      std::sort(statics[s].begin(), statics[s].end());
      statics[s].erase(std::unique(statics[s].begin(), statics[s].end()), statics[s].end());
      for (uint32_t vram : statics[s])
      {
        // A target that already has a function with code in that section needs no static one.
        if (has_code_at(context, static_cast<uint16_t>(s), vram))
          continue;
        add_static_function(program, static_cast<uint16_t>(s), vram);
        summary.statics++;
      }
      statics[s].clear();
    }
  }
  return true;
}

bool write_game_output(const GameProgram& program, const std::vector<std::string>& texts,
                       const std::filesystem::path& folder, OutputSummary& summary, std::string& error)
{
  const RecompilerContext& context = program.context;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
  {
    error = fmt::format("cannot create {}: {}", vesk::platform::path_to_utf8(folder), ec.message());
    return false;
  }
  // A file left by an earlier run would be compiled with this run's files.
  fs::remove(folder / "funcs.h", ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
  {
    const std::string name = vesk::platform::path_to_utf8(it->path().filename());
    // Only generated names are swept; other files in the folder stay.
    if (name.starts_with("funcs_") && it->path().extension() == ".c")
      fs::remove(it->path(), ec);
  }

  const std::vector<std::vector<size_t>> files = plan_files(texts);
  summary.files = files.size();
  summary.bytes = 0;
  // Numbers padded to one width, so that name order is compile order.
  const size_t width = fmt::format("{}", files.size() - 1).size();
  for (size_t f = 0; f < files.size(); f++)
  {
    std::string text = "// Translated game code (generated by V64Orevad).\n#include \"funcs.h\"\n";
    for (size_t index : files[f])
    {
      text += "\n";
      text += texts[index];
    }
    summary.bytes += text.size();
    if (!write_text(folder / fmt::format("funcs_{:0{}}.c", f, width), text, error))
      return false;
  }

  // The section table, in the glue's translation unit (after host_calls.inc, whose host table it reads).
  std::string sections = "// Section table and hook forwarders of the translated game code (generated by "
                         "V64Orevad).\nnamespace\n{\n";
  std::vector<size_t> entry_counts(context.sections.size(), 0);
  for (size_t s = 0; s < context.sections.size(); s++)
  {
    std::set<uint32_t> offsets;
    std::string entries;
    size_t count = 0;
    // A copy, sorted by vram so each section's entries run in address order.
    std::vector<size_t> members = context.section_functions[s];
    std::sort(members.begin(), members.end(),
              [&](size_t a, size_t b) { return context.functions[a].vram < context.functions[b].vram; });
    for (size_t index : members)
    {
      const Function& function = context.functions[index];
      // Only Translate functions without words are left out; bound and replaced ones get an entry
      // whenever their offset is new.
      const bool has_body = program.plans[index].role != FunctionRole::Translate || !function.words.empty();
      // Example: section vram 0x80000400 and function vram 0x80000480 give offset 0x80.
      const uint32_t offset = function.vram - context.sections[s].vram;
      // When several functions share an offset, only the first in the sorted order gets an entry.
      if (!has_body || !offsets.insert(offset).second)
        continue;
      entries += fmt::format("    {{{}, 0x{:X}}},\n", function.name, offset);
      count++;
    }
    // Standard C++ has no zero-length arrays, so a section without entries gets no array and its
    // row holds nullptr instead.
    if (count != 0)
      sections += fmt::format("const vesk_glue::FunctionEntry s_section_{}_functions[] = {{\n{}}};\n", s, entries);
    entry_counts[s] = count;
  }
  sections +=
      "} // namespace\n\n// Not const: the runtime sorts the table in place.\nvesk_glue::Section vesk_sections[] = {\n";
  for (size_t s = 0; s < context.sections.size(); s++)
  {
    const Section& section = context.sections[s];
    const size_t count = entry_counts[s];
    const bool has_functions = count != 0;
    sections += fmt::format(
        "    {{0x{:X}, 0x{:08X}, 0x{:X}, {}, {}, nullptr, 0, {}}}, // {}\n", section.rom, section.vram, section.size,
        has_functions ? fmt::format("s_section_{}_functions", s) : "nullptr", count, s, section.name);
  }
  sections += "};\n\nconst uint32_t vesk_section_index_table[] = {";
  // An identity list: with three sections it reads {0, 1, 2}.
  for (size_t s = 0; s < context.sections.size(); s++)
    sections += fmt::format("{}{}", s == 0 ? "" : ", ", s);
  sections += "};\n\n";
  // Defines the boot entry as the name of the function at program.entry_function.
  sections += fmt::format("#define VESK_BOOT_ENTRY {}\n", context.functions[program.entry_function].name);
  for (const ResultHook& hook : program.result_hooks)
  {
    // Decline hooks answer with a bool, answer hooks with a 32-bit integer.
    const char* type = hook.kind == HookKind::Answer ? "int32_t" : "bool";
    // The forwarder calls the host table entry kHost_<host> as a function returning the chosen
    // type and turns the result into 0 or 1, so an answer of 5 returns 1.
    sections +=
        fmt::format("\nextern \"C\" int {}(uint8_t* rdram, xrt_context* ctx)\n{{\n  return host<{} (*)(uint8_t*, "
                    "xrt_context*)>(vesk_glue::kHost_{})(rdram, ctx) != 0;\n}}\n",
                    result_hook_forwarder(hook), type, hook.host);
  }
  if (!write_text(folder / "vesk_sections.inc", sections, error))
    return false;

  std::string header = "// Declarations of the translated game code (generated by V64Orevad).\n#pragma once\n\n"
                       "#include \"xrt/recomp.h\"\n\n#ifdef __cplusplus\nextern \"C\"\n{\n#endif\n\n"
                       "// Load address of each section, bound by the host before the game boots.\n"
                       "extern int32_t* section_addresses;\n\n";
  // One set serves both loops: a repeated function name, or a host function with a game function's
  // name, is declared once.
  std::set<std::string> declared;
  for (const Function& function : context.functions)
  {
    if (declared.insert(function.name).second)
      header += fmt::format("void {}(uint8_t* rdram, xrt_context* ctx);\n", function.name);
  }
  header += "\n// Host hooks and libultra entry points (forwarded by the glue through the host function table).\n";
  for (const std::string& name : program.host_functions_called)
  {
    if (declared.insert(name).second)
      header += fmt::format("void {}(uint8_t* rdram, xrt_context* ctx);\n", name);
  }
  // Forwarders return int and are declared without going through the set.
  for (const ResultHook& hook : program.result_hooks)
    header += fmt::format("int {}(uint8_t* rdram, xrt_context* ctx);\n", result_hook_forwarder(hook));
  header += "\n#ifdef __cplusplus\n}\n#endif\n";
  return write_text(folder / "funcs.h", header, error);
}

} // namespace V64Orevad::program
