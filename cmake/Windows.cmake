# The cross build's dependencies (mingw-w64): SDL2, zstd, FreeType, Dear ImGui and asmjit built from Debian's source
# into the build folder (scripts/windows-package.sh), Debian's mingw zlib, and the header-only libraries of the host
# system, each reached through a link in one folder of the build tree so no other host header can leak in. The
# targets carry the Linux build's names.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
find_package(Threads REQUIRED)
# name; package; version
macro(vesk_windows_package name package version)
  find_package(${package} ${version} REQUIRED CONFIG PATHS ${CMAKE_BINARY_DIR}/${name}/install NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
endmacro()
vesk_windows_package(sdl2 SDL2 2.26)
vesk_windows_package(zstd zstd 1.5)
vesk_windows_package(freetype freetype 2.12)
vesk_windows_package(asmjit asmjit "")
# The program is linked statically: the libraries' import libraries are never taken.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
set_target_properties(zstd::libzstd_static PROPERTIES IMPORTED_GLOBAL TRUE)
add_library(zstd::libzstd_shared ALIAS zstd::libzstd_static)
set_target_properties(freetype PROPERTIES IMPORTED_GLOBAL TRUE)
add_library(Freetype::Freetype ALIAS freetype)

# Dear ImGui's core with its FreeType rasteriser (cmake/windows-imgui).
add_library(vesk_imgui STATIC IMPORTED GLOBAL)
set_target_properties(vesk_imgui PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/imgui/install/lib/libimgui.a)
target_include_directories(vesk_imgui SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/imgui/install/include/imgui)
target_link_libraries(vesk_imgui INTERFACE freetype)
add_library(vesk::imgui ALIAS vesk_imgui)

set(VESK_HOST_INCLUDE_DIR /usr/include CACHE PATH "The host system's include folder (header-only libraries)")
set(VESK_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${VESK_HOST_HEADERS})
foreach(entry concurrentqueue fmt glm nlohmann spirv stb vk_video vulkan volk.h volk.c xxhash.h)
  if(NOT EXISTS ${VESK_HOST_INCLUDE_DIR}/${entry})
    message(FATAL_ERROR "${VESK_HOST_INCLUDE_DIR}/${entry} is missing (scripts/install-deps.sh installs it)")
  endif()
  file(CREATE_LINK ${VESK_HOST_INCLUDE_DIR}/${entry} ${VESK_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()

# name; definitions; include folder below the links
function(vesk_host_header_library name definitions folder)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${VESK_HOST_HEADERS}${folder})
  target_compile_definitions(${name} INTERFACE ${definitions})
endfunction()
vesk_host_header_library(fmt::fmt FMT_HEADER_ONLY "")
vesk_host_header_library(glm::glm "" "")
vesk_host_header_library(nlohmann_json::nlohmann_json "" "")
vesk_host_header_library(Vulkan::Headers "" "")
vesk_host_header_library(vesk::concurrentqueue "" /concurrentqueue)
vesk_host_header_library(vesk::stb "" /stb)
# xxHash without a library: every function inline in the file that calls it.
vesk_host_header_library(vesk::xxhash XXH_INLINE_ALL "")
vesk_host_header_library(vesk::spirv_headers "" "")
set(SPIRV_HEADERS_DIR ${VESK_HOST_HEADERS})

# volk loads Vulkan at run time, here with the Win32 surface.
add_library(vesk_volk STATIC ${VESK_HOST_HEADERS}/volk.c)
target_include_directories(vesk_volk SYSTEM PUBLIC ${VESK_HOST_HEADERS})
target_compile_definitions(vesk_volk PUBLIC VK_NO_PROTOTYPES VK_USE_PLATFORM_WIN32_KHR)
set_target_properties(vesk_volk PROPERTIES COMPILE_OPTIONS "-w")
add_library(vesk::volk ALIAS vesk_volk)

# GoogleTest from its sources, for the Windows test programs.
set(VESK_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest package)")
