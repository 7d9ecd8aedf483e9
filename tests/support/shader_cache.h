// The shader cache that lavapipe keeps for the tests' processes: one folder per build (set by the test
// entry), so the renderer's shaders are compiled once rather than in every fresh home a test makes.
#pragma once

#include <cstdlib>
#include <string>

namespace vesk::test
{

// "MESA_SHADER_CACHE_DIR=<folder>" for a child's environment.
inline std::string shader_cache_env()
{
  const char* folder = std::getenv("MESA_SHADER_CACHE_DIR");
  return std::string("MESA_SHADER_CACHE_DIR=") + (folder != nullptr ? folder : "");
}

} // namespace vesk::test
