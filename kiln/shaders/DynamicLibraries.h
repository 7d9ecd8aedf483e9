#pragma once

#include <vector>

namespace Kiln
{

struct DynamicLibrary
{
  const char* name = nullptr;
  bool required = false;
};

// Libraries loaded from the folder of the renderer's module before anything else: the shader compiler on
// Windows, none elsewhere.
extern const std::vector<DynamicLibrary> dynamicLibraries;

// True when every required library of the list was loaded (or the list is empty).
bool loadDynamicLibraries();

} // namespace Kiln
