#pragma once

#include "easel/RenderTypes.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Kiln
{

// The switches a compile passes to the DirectX Shader Compiler for a target profile and shader format; empty
// for a format it does not compile to.
std::vector<const wchar_t*> shaderCompilerArguments(const wchar_t* targetProfile,
                                                    easel::RenderShaderFormat shaderFormat);

} // namespace Kiln

#if defined(_WIN32)

namespace Kiln
{

namespace Dxc
{
struct IDxcBlob;
struct IDxcCompiler;
struct IDxcOperationResult;
struct IDxcUtils;
} // namespace Dxc

// The DirectX Shader Compiler (dxcompiler.dll, loaded beside the executable before the renderer starts) for the
// renderer's run-time compilation. One instance serves every shader thread.
class ShaderCompiler
{
public:
  ShaderCompiler();
  ~ShaderCompiler();
  ShaderCompiler(const ShaderCompiler&) = delete;
  ShaderCompiler& operator=(const ShaderCompiler&) = delete;

  // Compiles HLSL text. On success *result holds the code, which the caller releases; it stays untouched when a
  // compiler object or the source blob is missing. A compilation error is thrown as std::runtime_error whose
  // message begins "Shader compilation error: ".
  void compile(const void* text, uint32_t size, const wchar_t* entryPoint, const wchar_t* targetProfile,
               easel::RenderShaderFormat shaderFormat, Dxc::IDxcBlob** result);
  // Links compiled libraries, registered under libraryNames, into one shader, with the same result and error
  // handling as compile.
  void link(const wchar_t* entryName, const wchar_t* targetProfile, Dxc::IDxcBlob* const* libraries,
            const wchar_t* const* libraryNames, uint32_t libraryCount, Dxc::IDxcBlob** result);

  static void throwOnError(Dxc::IDxcOperationResult* operationResult);

private:
  Dxc::IDxcCompiler* m_dxcCompiler = nullptr;
  Dxc::IDxcUtils* m_dxcUtils = nullptr;
  // The compiler and utilities objects are not shared between threads at the same time.
  std::mutex m_mutex;
};

} // namespace Kiln

#endif
