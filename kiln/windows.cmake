# Win32 paths of the renderer (compiler library loading, the run-time shader compiler, thread naming and
# priorities, the local application data folder, the window's message hook and full screen, the mapping of zipped
# texture packs), cross compiled as a check.
add_library(kiln_win32 STATIC
  ${CMAKE_SOURCE_DIR}/kiln/base/ApplicationWindowWin32.cpp
  ${CMAKE_SOURCE_DIR}/kiln/base/LocalAppData.cpp
  ${CMAKE_SOURCE_DIR}/kiln/base/ThreadNaming.cpp
  ${CMAKE_SOURCE_DIR}/kiln/shaders/DynamicLibraries.cpp
  ${CMAKE_SOURCE_DIR}/kiln/shaders/ShaderCompiler.cpp
  ${CMAKE_SOURCE_DIR}/kiln/textures/MappedFile.cpp)
target_include_directories(kiln_win32 PUBLIC ${CMAKE_SOURCE_DIR})
