# Every third-party dependency, found once, with minimum versions. Includes are SYSTEM.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(SDL2 2.26 REQUIRED CONFIG)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(zstd 1.5 REQUIRED CONFIG)
find_package(Freetype REQUIRED)
find_package(glm REQUIRED)
find_package(tinyxml2 9 REQUIRED)
find_package(X11 REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash>=0.8)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus>=3.2)
find_package(asmjit REQUIRED CONFIG)
find_package(VulkanHeaders 1.3 REQUIRED CONFIG)

if(VESK_BENCH)
  find_package(benchmark 1.7 REQUIRED)
endif()

# Dear ImGui 1.86: Debian's static core library with its FreeType rasteriser. Only the core is used; the back ends in
# the same archive stay unlinked (its Vulkan back end calls the prototypes that volk turns into pointer variables).
# Debian builds it against the stb library's stb_truetype.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui>=1.86)
add_library(vesk_imgui INTERFACE)
target_link_libraries(vesk_imgui INTERFACE PkgConfig::IMGUI Freetype::Freetype)
add_library(vesk::imgui ALIAS vesk_imgui)

# Header-only libraries without CMake packages.
add_library(vesk_concurrentqueue INTERFACE)
target_include_directories(vesk_concurrentqueue SYSTEM INTERFACE /usr/include/concurrentqueue)
add_library(vesk::concurrentqueue ALIAS vesk_concurrentqueue)

add_library(vesk_stb INTERFACE)
target_include_directories(vesk_stb SYSTEM INTERFACE /usr/include/stb)
add_library(vesk::stb ALIAS vesk_stb)

add_library(vesk_xxhash INTERFACE)
target_link_libraries(vesk_xxhash INTERFACE PkgConfig::XXHASH)
add_library(vesk::xxhash ALIAS vesk_xxhash)

# The SPIR-V headers: opcode facts for the renderer's SPIR-V parser.
find_path(SPIRV_HEADERS_DIR spirv/unified1/spirv.hpp PATHS /usr/include REQUIRED)
add_library(vesk_spirv_headers INTERFACE)
target_include_directories(vesk_spirv_headers SYSTEM INTERFACE ${SPIRV_HEADERS_DIR})
add_library(vesk::spirv_headers ALIAS vesk_spirv_headers)

# Header-only: common/recipe_toml/recipe_toml.h compiles the parser with its internal checks kept.
add_library(vesk_toml INTERFACE)
target_include_directories(vesk_toml SYSTEM INTERFACE ${TOMLPP_INCLUDE_DIRS})
target_compile_definitions(vesk_toml INTERFACE TOML_HEADER_ONLY=1)
add_library(vesk::toml ALIAS vesk_toml)

# volk ships as source in the Debian package; it loads Vulkan at run time.
find_file(VOLK_SOURCE volk.c PATHS /usr/include REQUIRED)
add_library(vesk_volk STATIC ${VOLK_SOURCE})
target_include_directories(vesk_volk SYSTEM PUBLIC /usr/include)
target_compile_definitions(vesk_volk PUBLIC VK_NO_PROTOTYPES VK_USE_PLATFORM_XLIB_KHR)
target_link_libraries(vesk_volk PUBLIC Vulkan::Headers ${CMAKE_DL_LIBS})
set_target_properties(vesk_volk PROPERTIES C_CLANG_TIDY "" COMPILE_OPTIONS "-w")
add_library(vesk::volk ALIAS vesk_volk)
