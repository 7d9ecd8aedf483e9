# The live generator with the Windows x64 calling convention, compiled as a check. Only asmjit's headers are
# needed; a folder in the build tree exposes them without the rest of the host's include folder.
set(asmjit_headers ${CMAKE_BINARY_DIR}/asmjit-headers)
file(MAKE_DIRECTORY ${asmjit_headers})
file(CREATE_LINK /usr/include/asmjit ${asmjit_headers}/asmjit SYMBOLIC)
add_library(V64Orevad_live_win32 OBJECT
  ${CMAKE_SOURCE_DIR}/V64Orevad/live/live_generator.cpp
  ${CMAKE_SOURCE_DIR}/V64Orevad/live/live_values.cpp
  ${CMAKE_SOURCE_DIR}/V64Orevad/live/live_output.cpp)
target_include_directories(V64Orevad_live_win32 PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/libxrt/include)
target_include_directories(V64Orevad_live_win32 SYSTEM PRIVATE ${asmjit_headers})
target_compile_definitions(V64Orevad_live_win32 PRIVATE ASMJIT_STATIC)
