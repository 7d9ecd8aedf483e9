/*
 * Builds the DirectX Shader Compiler's argument list for a target profile and shader format and,
 * on Windows, wraps that compiler for run-time compiles and links. The factory comes from a
 * dxcompiler.dll that is already in the process. The constructor makes the shared compiler and
 * utilities objects, and compile uses them under the mutex. link makes a fresh linker on every
 * call. Both hand their operation to takeResult. A failing call is printed to stderr and leaves
 * *result untouched, while a failed compile or link status is thrown by throwOnError.
 */
#include "kiln/shaders/ShaderCompiler.h"

#include <cwchar>

#if defined(_WIN32)
#include "kiln/shaders/DxcApi.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#endif

namespace Kiln
{

// The profile changes the switches only for SPIR-V; DXIL always gets the same two strip switches.
std::vector<const wchar_t*> shaderCompilerArguments(const wchar_t* targetProfile,
                                                    easel::RenderShaderFormat shaderFormat)
{
  std::vector<const wchar_t*> arguments;
  switch (shaderFormat)
  {
  case easel::RenderShaderFormat::DXIL:
    arguments = {L"-Qstrip_debug", L"-Qstrip_reflect"};
    break;
  case easel::RenderShaderFormat::SPIRV:
    arguments = {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"};
    if (std::wcslen(targetProfile) >= 2)
    {
      // The match is a substring search, so "vs_6_0" adds -fvk-invert-y and "lib_6_3" gets the
      // Vulkan 1.1 / SPIR-V 1.4 environment and the ray-tracing extension; a profile shorter than
      // two characters keeps only the base switches.
      if (std::wcsstr(targetProfile, L"vs") != nullptr)
      {
        arguments.push_back(L"-fvk-invert-y");
      }
      else if (std::wcslen(targetProfile) >= 3 && std::wcsstr(targetProfile, L"lib") != nullptr)
      {
        arguments.push_back(L"-fspv-target-env=vulkan1.1spirv1.4");
        arguments.push_back(L"-fspv-extension=SPV_KHR_ray_tracing");
      }
    }
    break;
  // Any other format gives an empty list, which compile treats as nothing to build.
  default:
    break;
  }
  return arguments;
}

#if defined(_WIN32)

namespace
{

// dxcompiler.dll's factory; null when the library is not loaded.
Dxc::CreateInstanceProc createInstanceProc()
{
  // GetModuleHandleW finds only a module already loaded into the process; it never loads one, so
  // the library must be present before any compiler object is made.
  HMODULE module = GetModuleHandleW(L"dxcompiler.dll");
  return module == nullptr ? nullptr
                           : reinterpret_cast<Dxc::CreateInstanceProc>(
                                 reinterpret_cast<void*>(GetProcAddress(module, "DxcCreateInstance")));
}

HRESULT createInstance(REFCLSID clsid, REFIID iid, void** object)
{
  const Dxc::CreateInstanceProc create = createInstanceProc();
  if (create == nullptr)
  {
    // A missing module or entry point is reported as the Win32 error from GetLastError converted
    // to an HRESULT.
    return HRESULT_FROM_WIN32(GetLastError());
  }
  return create(clsid, iid, object);
}

// Nulling the pointer makes a second release do nothing, so the destructor can release members
// that a failed constructor left null or already released.
template <typename T> void release(T*& object)
{
  if (object != nullptr)
  {
    object->Release();
    object = nullptr;
  }
}

// Deleter for std::unique_ptr, which never calls it with null, so there is no null check here.
struct ComRelease
{
  void operator()(IUnknown* object) const { object->Release(); }
};

// Hands the code of a finished compile or link to the caller, or throws its error; releases the operation.
void takeResult(const char* call, HRESULT called, Dxc::IDxcOperationResult* operation, Dxc::IDxcBlob** result)
{
  // Ownership is taken before any check, so the operation is released on every path, including the
  // exception from throwOnError.
  const std::unique_ptr<Dxc::IDxcOperationResult, ComRelease> owned(operation);
  if (FAILED(called) || operation == nullptr)
  {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, called);
    return;
  }
  ShaderCompiler::throwOnError(operation);
  operation->GetResult(result);
}

} // namespace

ShaderCompiler::ShaderCompiler()
{
  HRESULT result =
      createInstance(Dxc::CLSID_DxcCompiler, Dxc::IID_IDxcCompiler, reinterpret_cast<void**>(&m_dxcCompiler));
  // Without a compiler the utilities object is never made, and compile then returns at once on
  // every call.
  if (FAILED(result))
  {
    m_dxcCompiler = nullptr;
    std::fprintf(stderr, "DxcCreateInstance(DxcCompiler) failed with error code 0x%lX.\n", result);
    return;
  }
  result = createInstance(Dxc::CLSID_DxcUtils, Dxc::IID_IDxcUtils, reinterpret_cast<void**>(&m_dxcUtils));
  if (FAILED(result))
  {
    m_dxcUtils = nullptr;
    std::fprintf(stderr, "DxcCreateInstance(DxcUtils) failed with error code 0x%lX.\n", result);
  }
}

ShaderCompiler::~ShaderCompiler()
{
  release(m_dxcCompiler);
  release(m_dxcUtils);
}

void ShaderCompiler::compile(const void* text, uint32_t size, const wchar_t* entryPoint, const wchar_t* targetProfile,
                             easel::RenderShaderFormat shaderFormat, Dxc::IDxcBlob** result)
{
  // Held for the whole compile because m_dxcCompiler and m_dxcUtils are shared by every calling
  // thread.
  std::lock_guard lock(m_mutex);
  if (m_dxcCompiler == nullptr || m_dxcUtils == nullptr)
  {
    return;
  }
  Dxc::IDxcBlobEncoding* source = nullptr;
  const HRESULT created = m_dxcUtils->CreateBlobFromPinned(text, size, 0, &source);
  if (FAILED(created))
  {
    std::fprintf(stderr, "CreateBlobFromPinned failed with error code 0x%lX.\n", created);
    return;
  }
  std::vector<const wchar_t*> arguments = shaderCompilerArguments(targetProfile, shaderFormat);
  // An empty list means the format is one the compiler does not target; the source blob is
  // released and *result is left as it was.
  if (arguments.empty())
  {
    release(source);
    return;
  }
  Dxc::IDxcOperationResult* operation = nullptr;
  const HRESULT compiled =
      m_dxcCompiler->Compile(source, L"", entryPoint, targetProfile, const_cast<LPCWSTR*>(arguments.data()),
                             static_cast<UINT32>(arguments.size()), nullptr, 0, nullptr, &operation);
  release(source);
  takeResult("Compile", compiled, operation, result);
}

void ShaderCompiler::link(const wchar_t* entryName, const wchar_t* targetProfile, Dxc::IDxcBlob* const* libraries,
                          const wchar_t* const* libraryNames, uint32_t libraryCount, Dxc::IDxcBlob** result)
{
  Dxc::IDxcLinker* linker = nullptr;
  const HRESULT created = createInstance(Dxc::CLSID_DxcLinker, Dxc::IID_IDxcLinker, reinterpret_cast<void**>(&linker));
  if (FAILED(created))
  {
    std::fprintf(stderr, "DxcCreateInstance(DxcLinker) failed with error code 0x%lX.\n", created);
    return;
  }
  // Each blob is registered under the name at the same index; Link then receives the same names to
  // choose the libraries it joins.
  for (uint32_t i = 0; i < libraryCount; i++)
  {
    const HRESULT registered = linker->RegisterLibrary(libraryNames[i], libraries[i]);
    if (FAILED(registered))
    {
      std::fprintf(stderr, "RegisterLibrary failed with error code 0x%lX.\n", registered);
      release(linker);
      return;
    }
  }
  Dxc::IDxcOperationResult* operation = nullptr;
  const HRESULT linked = linker->Link(entryName, targetProfile, libraryNames, libraryCount, nullptr, 0, &operation);
  release(linker);
  takeResult("Link", linked, operation, result);
}

void ShaderCompiler::throwOnError(Dxc::IDxcOperationResult* operationResult)
{
  HRESULT status = S_OK;
  // Returns only when the GetStatus call succeeds and the status it reports also succeeds; any
  // other case is turned into an exception.
  if (SUCCEEDED(operationResult->GetStatus(&status)) && SUCCEEDED(status))
  {
    return;
  }
  Dxc::IDxcBlobEncoding* errors = nullptr;
  if (FAILED(operationResult->GetErrorBuffer(&errors)) || errors == nullptr)
  {
    throw std::runtime_error("Failed to get shader compiler error");
  }
  // The message is copied out of the buffer before the buffer is released, because the exception
  // is thrown after the release.
  const std::string text(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
  release(errors);
  throw std::runtime_error("Shader compilation error: " + std::string(text.c_str()));
}

#endif

} // namespace Kiln
