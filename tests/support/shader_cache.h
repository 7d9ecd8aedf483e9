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

// Leaves out the first run's renderer step: the tests' processes share the cache above, so compiling the renderer's
// draw states again in each fresh home would only cost time (the programs' end-to-end test runs the step).
inline std::string skip_renderer_step_env()
{
  return "VESK_SKIP_RENDERER_STEP=1";
}

} // namespace vesk::test
