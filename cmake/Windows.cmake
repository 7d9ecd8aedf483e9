# Windows-only code, cross compiled with mingw-w64; its test programs run under Wine (tests/windows).
# Each subsystem with Windows-only sources lists them in its windows.cmake.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
foreach(part common host/core host/rom host/firstrun host/harness easel kiln V64Orevad)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${part}/windows.cmake)
    include(${CMAKE_SOURCE_DIR}/${part}/windows.cmake)
  endif()
endforeach()

if(VESK_TESTS AND EXISTS /usr/src/googletest/CMakeLists.txt)
  enable_testing()
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
endif()
