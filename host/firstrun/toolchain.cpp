/*
 * Locates the clang compilers bundled under resources/toolchain/bin and builds the build's compile
 * and link command lines for them. find_toolchain must succeed first: it fills the Toolchain whose
 * program paths and common_args every command starts with, through append_start. Outside Windows
 * it also runs each wrapper with --version, and a failure is reported as an unreachable system
 * compiler unless the build was cancelled. c_compile_command returns a new command.
 * cxx_compile_command refills the caller's command and records each object in the CompileContext's
 * objects list, which link_command then takes.
 */
#include "host/firstrun/toolchain.h"

#include "common/platform.h"
#include "host/firstrun/build_state.h"
#include "host/firstrun/recipes.h"
#include "host/firstrun/tool_runs.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace vesk::firstrun
{

namespace
{

#ifdef _WIN32
constexpr const char* s_c_name = "clang.exe";
constexpr const char* s_cxx_name = "clang++.exe";
constexpr const char* s_target = "x86_64-w64-mingw32";
constexpr const char* s_description = "bundled llvm-mingw";
constexpr const char* s_missing =
    "The bundled compiler (resources/toolchain/bin/clang.exe) is missing: reinstall the app.";
#else
constexpr const char* s_c_name = "clang";
constexpr const char* s_cxx_name = "clang++";
constexpr const char* s_target = "x86_64-linux-gnu";
constexpr const char* s_description = "bundled clang (x86_64 Linux)";
constexpr const char* s_missing = "The bundled compiler (resources/toolchain/bin/clang) is missing: reinstall the app.";
constexpr const char* s_unreachable = "The bundled compiler (resources/toolchain/bin/clang) cannot run the system's "
                                      "clang 14: install Debian's clang-14 package, or reinstall the app.";
#endif

constexpr const char* s_c_flags[] = {"-std=gnu11",         "-O2", "-w", "-DNDEBUG", "-fno-strict-aliasing", "-fPIC",
                                     "-fvisibility=hidden"};
constexpr const char* s_cxx_flags[] = {"-std=c++20", "-O2", "-w", "-DNDEBUG", "-fPIC", "-fvisibility=hidden"};

#ifndef _WIN32
// The bundled compilers are wrappers around the system's clang: each must reach a compiler that runs. The build's
// cancel ends the runs.
bool wrappers_reach_a_compiler(const std::filesystem::path& bin)
{
  // The C wrapper is tried first, and the C++ one is not run if it fails. Output goes to
  // /dev/null, and the captured text is not used.
  for (const char* name : {s_c_name, s_cxx_name})
  {
    std::string output;
    if (run_logged_process({platform::path_to_utf8(bin / name), "--version"}, "/dev/null", current_build_state,
                           output) != 0)
      return false;
  }
  return true;
}
#endif

void append_start(CommandLine& command, const std::string& program, const Toolchain& toolchain)
{
  // The program comes first, then common_args, so the -target pair precedes every other flag.
  command.push_back(program);
  command.insert(command.end(), toolchain.common_args.begin(), toolchain.common_args.end());
}

} // namespace

bool find_toolchain(Toolchain& toolchain, std::string& error)
{
  // Any value of VESK_FAKE_NO_COMPILER, even an empty one, takes the missing-compiler path.
  const bool faked_missing = std::getenv("VESK_FAKE_NO_COMPILER") != nullptr;
  const std::filesystem::path bin = resources_root() / "toolchain" / "bin";
  std::error_code ec;
  // Only the C compiler's file is tested; an error from exists counts as absent.
  if (!faked_missing && std::filesystem::exists(bin / s_c_name, ec))
  {
#ifndef _WIN32
    if (!wrappers_reach_a_compiler(bin))
    {
      // A cancel during the wrapper check returns false with no outcome or error text, so it is
      // not reported as a missing compiler.
      if (build_cancelled())
      {
        return false;
      }
      set_build_outcome(kOutcomeNoCompiler);
      error = s_unreachable;
      return false;
    }
#endif
    toolchain.c_compiler = platform::path_to_utf8(bin / s_c_name);
    toolchain.cxx_compiler = platform::path_to_utf8(bin / s_cxx_name);
    // Only the target is set here; link_args keeps whatever the caller had in it.
    toolchain.common_args = {"-target", s_target};
    toolchain.description = s_description;
    return true;
  }
  set_build_outcome(kOutcomeNoCompiler);
  error = s_missing;
  return false;
}

std::filesystem::path host_syms_toml_name()
{
  return "vesk3.host.syms.toml";
}

std::filesystem::path asp_main_toml_name()
{
  return "vesk3.aspMain.toml";
}

std::vector<std::string> include_flags_for(const std::filesystem::path& resources, const std::string& work)
{
  // work is joined with a literal '/', not as a path.
  return {"-I" + platform::path_to_utf8(resources / "sdk" / "include"),
          "-I" + platform::path_to_utf8(resources / "sdk" / "src"), "-I" + work + "/TranslatedFuncs"};
}

CommandLine c_compile_command(const Toolchain& toolchain, const std::vector<std::string>& include_flags,
                              const std::string& source, const std::string& object)
{
  CommandLine command;
  append_start(command, toolchain.c_compiler, toolchain);
  // Order: program, common_args, fixed flags, include flags, then -c and -o, e.g. clang -target
  // x86_64-linux-gnu -std=gnu11 -O2 ... -I... -c a.c -o a.o.
  command.insert(command.end(), std::begin(s_c_flags), std::end(s_c_flags));
  command.insert(command.end(), include_flags.begin(), include_flags.end());
  command.insert(command.end(), {"-c", source, "-o", object});
  return command;
}

void cxx_compile_command(CompileContext& context, CommandLine& command, const std::string& source,
                         const std::string& object, const std::vector<std::string>& extra)
{
  // The caller's command is cleared and refilled; extra goes after the include flags. The object
  // is appended to context.objects, a reference the caller shares, ready for link_command.
  command.clear();
  append_start(command, context.toolchain.cxx_compiler, context.toolchain);
  command.insert(command.end(), std::begin(s_cxx_flags), std::end(s_cxx_flags));
  command.insert(command.end(), context.include_flags.begin(), context.include_flags.end());
  command.insert(command.end(), extra.begin(), extra.end());
  command.insert(command.end(), {"-c", source, "-o", object});
  context.objects.push_back(object);
}

CommandLine link_command(const Toolchain& toolchain, const std::string& output, const std::vector<std::string>& objects)
{
  CommandLine command;
  append_start(command, toolchain.cxx_compiler, toolchain);
  command.insert(command.end(), {"-shared", "-o", output});
  command.insert(command.end(), objects.begin(), objects.end());
  // link_args follow the objects, so libraries they name come after the code that uses them.
  command.insert(command.end(), toolchain.link_args.begin(), toolchain.link_args.end());
  return command;
}

} // namespace vesk::firstrun
