/*
 * Runs the spirv-tools programs named by KILN_SPIRV_AS, KILN_SPIRV_DIS and KILN_SPIRV_VAL through
 * std::system on scratch files in the temporary directory. Each public function writes its input
 * to a scratch file, runs one tool, reads the result back only when the tool exits with zero and
 * removes its files in every case, so a failure shows as an empty result or false.
 */
#include "tests/kiln/shaders/SpirvTools.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace Kiln::test
{

namespace
{

std::string scratchPath(const char* extension)
{
  // The process id separates concurrent test processes and the atomic counter separates calls
  // within one, so no two calls share a file name.
  static std::atomic<uint32_t> s_counter{0};
  return (std::filesystem::temp_directory_path() /
          ("kiln-spirv-" + std::to_string(getpid()) + "-" + std::to_string(s_counter++) + extension))
      .string();
}

void writeWords(const std::string& path, const std::vector<uint32_t>& words)
{
  std::ofstream file(path, std::ios::binary);
  // Words are written in host byte order, four bytes each.
  file.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 4));
}

std::string readText(const std::string& path)
{
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

std::vector<uint32_t> readSpirvFile(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Trailing bytes that do not fill a whole word are dropped; a file that cannot be read gives an
  // empty vector.
  std::vector<uint32_t> words(bytes.size() / 4);
  std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(words.size() * 4), reinterpret_cast<char*>(words.data()));
  return words;
}

std::vector<uint32_t> assembleSpirv(const std::string& text)
{
  const std::string source = scratchPath(".spvasm");
  const std::string binary = scratchPath(".spv");
  // The temporary stream is destroyed at the end of this statement, flushing and closing the file
  // before the assembler reads it.
  std::ofstream(source) << text;
  const std::string command = std::string(KILN_SPIRV_AS) + " --target-env spv1.0 -o " + binary + " " + source;
  std::vector<uint32_t> words;
  // A nonzero exit leaves words empty, which callers treat as an assembler error.
  if (std::system(command.c_str()) == 0)
  {
    words = readSpirvFile(binary);
  }
  std::filesystem::remove(source);
  std::filesystem::remove(binary);
  return words;
}

std::string disassembleSpirv(const std::vector<uint32_t>& words)
{
  const std::string binary = scratchPath(".spv");
  const std::string text = scratchPath(".spvasm");
  writeWords(binary, words);
  const std::string command = std::string(KILN_SPIRV_DIS) + " --no-header --no-color -o " + text + " " + binary;
  std::string result;
  if (std::system(command.c_str()) == 0)
  {
    result = readText(text);
  }
  std::filesystem::remove(binary);
  std::filesystem::remove(text);
  return result;
}

bool validateSpirv(const std::vector<uint32_t>& words)
{
  const std::string binary = scratchPath(".spv");
  writeWords(binary, words);
  const std::string command = std::string(KILN_SPIRV_VAL) + " --target-env vulkan1.2 " + binary;
  const bool valid = std::system(command.c_str()) == 0;
  std::filesystem::remove(binary);
  return valid;
}

} // namespace Kiln::test
