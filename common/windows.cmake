# The base library with the Win32 platform layer and process runner, cross compiled as a check (SDL is not part of the
# cross build, so the SDL-backed display queries are left out here).
add_library(vesk_common_win32 STATIC
  ${CMAKE_SOURCE_DIR}/common/assert.cpp
  ${CMAKE_SOURCE_DIR}/common/console.cpp
  ${CMAKE_SOURCE_DIR}/common/file_helpers.cpp
  ${CMAKE_SOURCE_DIR}/common/platform_common.cpp
  ${CMAKE_SOURCE_DIR}/common/platform_win32.cpp
  ${CMAKE_SOURCE_DIR}/common/process_win32.cpp)
target_include_directories(vesk_common_win32 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vesk_common_win32 PUBLIC shell32 winmm)
