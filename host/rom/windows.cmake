# The ERZ decoder with the encoder tool's library, cross compiled (the Windows tests run them).
add_library(vesk_erz_win32 STATIC
  ${CMAKE_SOURCE_DIR}/host/rom/erz.cpp
  ${CMAKE_SOURCE_DIR}/tools/erz/erz_encoder.cpp)
target_include_directories(vesk_erz_win32 PUBLIC ${CMAKE_SOURCE_DIR})
