# Windows-only code, cross compiled with mingw-w64 as a compile and link check.
# Each subsystem with Windows-only sources lists them in its windows.cmake.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
foreach(part common host/firstrun host/harness easel kiln V64Orevad)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${part}/windows.cmake)
    include(${CMAKE_SOURCE_DIR}/${part}/windows.cmake)
  endif()
endforeach()
