# The Windows side of crash reports with the shared report writer, cross compiled (the Windows tests run it).
add_library(vesk_harness_win32 STATIC
  ${CMAKE_SOURCE_DIR}/host/harness/crash_report.cpp
  ${CMAKE_SOURCE_DIR}/host/harness/crash_report_win32.cpp)
target_include_directories(vesk_harness_win32 PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/libxrt/include)
target_link_libraries(vesk_harness_win32 PUBLIC vesk_host_core_win32 vesk_common_win32)
