# The settings files' reading and checked replace with general.cfg, cross compiled (the Windows tests run them).
add_library(vesk_settings_files_win32 STATIC
  ${CMAKE_SOURCE_DIR}/host/core/general_settings.cpp
  ${CMAKE_SOURCE_DIR}/host/core/settings_file.cpp)
target_include_directories(vesk_settings_files_win32 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vesk_settings_files_win32 PUBLIC vesk_common_win32)
