// RIRErezad: translates the cartridge's scalar RSP audio microcode into the C++ source of the game library.
// Usage: RIRErezad <microcode .toml>; exit code 0 on success, 1 on any failure (reason on standard error).
#include "RIRErezad/rsp_translator.h"
#include "common/file_replace.h"
#include "common/platform.h"
#include "common/recipe_toml/recipe_toml.h"
#include "common/regular_files.h"

#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Prints the reason with the tool's prefix, flushes standard error before the process ends, and
// returns exit code 1 so each check can end with return fail(...).
int fail(const std::string& message)
{
  fmt::print(stderr, "RIRErezad: error: {}\n", message);
  std::fflush(stderr);
  return 1;
}

std::optional<uint32_t> read_u32(const toml::table& table, const char* section, const char* key)
{
  // value_exact gives nothing for a missing key or a node that is not an integer, and the range
  // check turns negatives and values above 32 bits into nothing as well, so -1 and 0x100000000
  // count as absent.
  const std::optional<int64_t> value = table[section][key].value_exact<int64_t>();
  if (!value || *value < 0 || *value > 0xFFFFFFFF)
    return std::nullopt;
  return static_cast<uint32_t>(*value);
}

} // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
    return fail("usage: RIRErezad <microcode .toml>");
  // The recipe path comes from the one argument through the platform's UTF-8 helpers; its folder
  // later anchors the input and output paths.
  const fs::path recipe_path = vesk::platform::path_from_utf8(vesk::platform::utf8_arguments(argc, argv)[1]);
  toml::table table;
  std::string error;
  if (!vesk::recipe::parse_toml_file(recipe_path, table, error))
    return fail(error);

  const std::optional<std::string> input = table["input"]["file"].value<std::string>();
  const std::optional<std::string> output = table["output"]["file"].value<std::string>();
  const std::optional<std::string> function = table["output"]["function"].value<std::string>();
  const std::optional<uint32_t> text_offset = read_u32(table, "input", "text_offset");
  const std::optional<uint32_t> text_size = read_u32(table, "input", "text_size");
  const std::optional<uint32_t> text_address = read_u32(table, "input", "text_address");
  // All six keys are required; a missing, mistyped or out-of-range value gives the same message.
  if (!input || !output || !function || !text_offset || !text_size || !text_address)
    return fail(fmt::format("{} needs [input] file, text_offset, text_size, text_address and [output] file, "
                            "function",
                            vesk::platform::path_to_utf8(recipe_path)));
  // The name is written as-is into the generated extern "C" declaration, so only ASCII letters,
  // digits and underscores are allowed, with no leading digit: "3d_audio" and "audio-main" are
  // refused.
  const bool identifier = !function->empty() && !(function->front() >= '0' && function->front() <= '9') &&
                          function->find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
  if (!identifier)
    return fail(fmt::format("[output] function \"{}\" is not a C identifier", *function));
  // The translator keeps only the low 12 bits, so 0x04001080 becomes IMEM offset 0x080.
  if (*text_address < 0x04001000 || *text_address > 0x04001FFF)
    return fail(fmt::format("[input] text_address 0x{:08X} is not in IMEM (0x04001000-0x04001FFF)", *text_address));

  const fs::path folder = recipe_path.parent_path();
  std::vector<uint8_t> bytes;
  if (!vesk::read_file(folder / *input, bytes))
    return fail(fmt::format("cannot read {}", vesk::platform::path_to_utf8(folder / *input)));
  // The sum is taken in 64 bits, so an offset of 0xFFFFFFF0 with size 0x20 is refused instead of
  // wrapping to 0x10 and passing.
  const auto inside = [&](uint32_t offset, uint32_t size) { return uint64_t{offset} + size <= bytes.size(); };
  if (!inside(*text_offset, *text_size))
    return fail(fmt::format("the text (offset 0x{:X}, size 0x{:X}) lies outside {} (0x{:X} bytes)", *text_offset,
                            *text_size, *input, bytes.size()));
  // The data is loaded into DMEM by the runtime from the task; it only has to lie in the file.
  const std::optional<uint32_t> data_offset = read_u32(table, "input", "data_offset");
  const std::optional<uint32_t> data_size = read_u32(table, "input", "data_size");
  // The data range is checked only when both keys are given; if either is absent, the check is
  // skipped.
  if (data_offset && data_size && !inside(*data_offset, *data_size))
    return fail(fmt::format("the data (offset 0x{:X}, size 0x{:X}) lies outside {}", *data_offset, *data_size, *input));

  RIRErezad::RspProgram program;
  // The span points into bytes, which stays alive until main returns, after translation is done.
  program.text = std::span<const uint8_t>(bytes.data() + *text_offset, *text_size);
  program.text_address = *text_address;
  program.function = *function;
  std::string source;
  if (!RIRErezad::translate_rsp_program(program, source, error))
    return fail(error);

  // Written beside and renamed, so a failed run leaves no output for the build to compile.
  const fs::path target = folder / *output;
  vesk::FileReplace how;
  // The temporary file is kept when the replacement fails; a Write failure names that temporary
  // file, and any other failure names the target.
  how.remove_temporary_on_failure = false;
  const vesk::ReplaceResult written = vesk::replace_file(target, source, how);
  if (written.failure == vesk::ReplaceFailure::Write)
    return fail(fmt::format("cannot write {}: {}", vesk::platform::path_to_utf8(written.temporary), written.message));
  if (!written)
    return fail(fmt::format("cannot write {}: {}", vesk::platform::path_to_utf8(target), written.message));
  // Each RSP instruction is 4 bytes, so the count is text_size / 4, and the address is shown as
  // its IMEM offset.
  fmt::print("RIRErezad: {} ({} instructions from IMEM 0x{:03X}) -> {}\n", *function, *text_size / 4,
             *text_address & 0xFFF, vesk::platform::path_to_utf8(target));
  std::fflush(stdout);
  return 0;
}
