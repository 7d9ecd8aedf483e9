/*
 * Checks that shaderCompilerArguments returns the expected switch list for each pairing of shader
 * profile and output format. Each case is compared as a whole list, so the order of the switches
 * counts.
 */
#include "kiln/shaders/ShaderCompiler.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace Kiln::test
{
namespace
{

// Copies the returned pointer list into owned wide strings, so EXPECT_EQ compares the text rather
// than the pointer addresses.
std::vector<std::wstring> arguments(const wchar_t* profile, easel::RenderShaderFormat format)
{
  const std::vector<const wchar_t*> list = shaderCompilerArguments(profile, format);
  return std::vector<std::wstring>(list.begin(), list.end());
}

TEST(ShaderCompiler, ArgumentsPerProfileAndFormat)
{
  using easel::RenderShaderFormat;
  using List = std::vector<std::wstring>;
  EXPECT_EQ(arguments(L"lib_6_3", RenderShaderFormat::DXIL), (List{L"-Qstrip_debug", L"-Qstrip_reflect"}));
  EXPECT_EQ(arguments(L"vs_6_3", RenderShaderFormat::SPIRV),
            (List{L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fvk-invert-y"}));
  // A library profile under SPIR-V appends a target environment and an extension switch after the
  // common SPIR-V switches.
  EXPECT_EQ(arguments(L"lib_6_3", RenderShaderFormat::SPIRV),
            (List{L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout", L"-fspv-target-env=vulkan1.1spirv1.4",
                  L"-fspv-extension=SPV_KHR_ray_tracing"}));
  EXPECT_EQ(arguments(L"ps_6_3", RenderShaderFormat::SPIRV),
            (List{L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}));
  // Too short a profile adds nothing after the SPIR-V switches.
  EXPECT_EQ(arguments(L"v", RenderShaderFormat::SPIRV), (List{L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"}));
  // An unknown format yields an empty list, not even the debug-strip switch.
  EXPECT_TRUE(arguments(L"vs_6_3", RenderShaderFormat::UNKNOWN).empty());
}

} // namespace
} // namespace Kiln::test
