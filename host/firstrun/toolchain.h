// The toolchain shipped in the resources folder and the compile and link command lines of the build.
#pragma once

#include "host/firstrun/tool_runs.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::firstrun
{

struct Toolchain
{
  std::string c_compiler;
  std::string cxx_compiler;
  std::vector<std::string> common_args;
  // Added to the link command only.
  std::vector<std::string> link_args;
  std::string description;
};

struct CompileContext
{
  Toolchain toolchain;
  std::vector<std::string> include_flags;
  std::vector<std::string>& objects;
};

bool find_toolchain(Toolchain& toolchain, std::string& error);
std::filesystem::path host_syms_toml_name();
std::filesystem::path asp_main_toml_name();

// The three include flags: the sdk's include and src folders and the generated sources of work folder W.
std::vector<std::string> include_flags_for(const std::filesystem::path& resources, const std::string& work);
CommandLine c_compile_command(const Toolchain& toolchain, const std::vector<std::string>& include_flags,
                              const std::string& source, const std::string& object);
void cxx_compile_command(CompileContext& context, CommandLine& command, const std::string& source,
                         const std::string& object, const std::vector<std::string>& extra);
CommandLine link_command(const Toolchain& toolchain, const std::string& output,
                         const std::vector<std::string>& objects);

} // namespace vesk::firstrun
