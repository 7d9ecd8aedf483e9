# The bottom of the host (process-wide records, version table, settings files) with the two runtime pieces the
# version table's activation calls (the overlay table and the runtime status), cross compiled; the Windows tests run
# the settings files and the crash report on it. The supported ROM's identity is left at zero here.
set(VESK_ROM_SHA1 "0000000000000000000000000000000000000000")
set(VESK_ROM_DIGEST "00000000000000000000000000000000")
set(VESK_ROM_XXH3 "0x0000000000000000")
configure_file(${CMAKE_SOURCE_DIR}/host/core/version_identity.h.in
               ${CMAKE_BINARY_DIR}/generated/host/core/version_identity.h @ONLY)
add_library(vesk_host_core_win32 STATIC
  ${CMAKE_SOURCE_DIR}/host/core/general_settings.cpp
  ${CMAKE_SOURCE_DIR}/host/core/host_state.cpp
  ${CMAKE_SOURCE_DIR}/host/core/run_stats.cpp
  ${CMAKE_SOURCE_DIR}/host/core/settings_file.cpp
  ${CMAKE_SOURCE_DIR}/host/core/startup_stages.cpp
  ${CMAKE_SOURCE_DIR}/host/core/version.cpp
  ${CMAKE_SOURCE_DIR}/libxrt/src/overlays.cpp
  ${CMAKE_SOURCE_DIR}/ultraos/src/status.cpp)
target_include_directories(vesk_host_core_win32 PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/libxrt/include
                                                       ${CMAKE_SOURCE_DIR}/ultraos/include
                           PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(vesk_host_core_win32 PUBLIC vesk_common_win32)
