# Windows pieces of the first-run builder (tool runs in a job object, lock file, folder and file dialogs)
# and the platform-neutral parts they sit in, cross compiled as a check. The window (SDL) and the
# hashing parts (xxHash) are not part of the cross build.
add_library(vesk_firstrun_win32 STATIC
  ${CMAKE_SOURCE_DIR}/host/firstrun/build_state.cpp
  ${CMAKE_SOURCE_DIR}/host/firstrun/first_run_win32.cpp
  ${CMAKE_SOURCE_DIR}/host/firstrun/library_handle.cpp
  ${CMAKE_SOURCE_DIR}/host/firstrun/recipes.cpp
  ${CMAKE_SOURCE_DIR}/host/firstrun/services.cpp
  ${CMAKE_SOURCE_DIR}/host/firstrun/tool_runs.cpp
  ${CMAKE_SOURCE_DIR}/host/firstrun/toolchain.cpp)
target_include_directories(vesk_firstrun_win32 PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/libxrt/include)
target_link_libraries(vesk_firstrun_win32 PUBLIC vesk_common_win32 comdlg32 shell32)
