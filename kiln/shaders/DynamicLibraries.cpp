/*
 * On Windows, loads the listed libraries from the folder that holds this code's own module and
 * stops at the first required one that fails. Elsewhere the list is empty and loading always
 * succeeds.
 */
#include "kiln/shaders/DynamicLibraries.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace Kiln
{

#if defined(_WIN32)

const std::vector<DynamicLibrary> dynamicLibraries = {{"dxil.dll", true}, {"dxcompiler.dll", true}};

bool loadDynamicLibraries()
{
  HMODULE module = nullptr;
  // FROM_ADDRESS finds whichever module contains this function, and UNCHANGED_REFCOUNT takes no
  // reference, so nothing needs releasing.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&loadDynamicLibraries), &module))
  {
    std::fprintf(stderr, "GetModuleHandleExW failed with error code 0x%lX\n", GetLastError());
    return false;
  }
  wchar_t path[520];
  const DWORD length = GetModuleFileNameW(module, path, 520);
  // A return of 520 means the path was cut off; that counts as failure, like zero.
  if (length == 0 || length >= 520)
  {
    std::fprintf(stderr, "GetModuleFileNameW failed with error code 0x%lX\n", GetLastError());
    return false;
  }
  std::wstring folder(path, length);
  const size_t separator = folder.find_last_of(L"\\/");
  // The folder keeps its trailing separator. When there is no separator, the folder is empty and
  // each library is loaded by bare name.
  folder = separator == std::wstring::npos ? std::wstring() : folder.substr(0, separator + 1);
  for (const DynamicLibrary& library : dynamicLibraries)
  {
    const std::string name = library.name;
    const std::wstring full = folder + std::wstring(name.begin(), name.end());
    // A library that is not required may fail silently; a required failure ends the loop before
    // later entries are tried.
    if (LoadLibraryW(full.c_str()) == nullptr && library.required)
    {
      std::fprintf(stderr, "LoadLibraryW with path %ls failed with error code 0x%lX\n", full.c_str(), GetLastError());
      return false;
    }
  }
  return true;
}

#else

// Shaders are specialised from SPIR-V here; there is no compiler library to load.
const std::vector<DynamicLibrary> dynamicLibraries;

bool loadDynamicLibraries()
{
  return true;
}

#endif

} // namespace Kiln
