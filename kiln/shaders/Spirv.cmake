# Run-time shader work of kiln_shaders: the SPIR-V module parser and specialisation optimiser, with the opcode
# name table generated from the SPIR-V headers, and the run-time compiler (DXC, Windows only; its switches are
# built everywhere).
set(spirv_names ${CMAKE_CURRENT_BINARY_DIR}/spirv/SpirvOpcodeNames.inc)
set(spirv_header ${SPIRV_HEADERS_DIR}/spirv/unified1/spirv.hpp)
file(STRINGS ${spirv_header} opcode_lines REGEX "^    Op[A-Za-z0-9_]+ = [0-9]+,$")
set(names_text "// Generated from ${spirv_header}.\n")
set(seen_opcodes)
foreach(line IN LISTS opcode_lines)
  string(REGEX REPLACE "^    (Op[A-Za-z0-9_]+) = ([0-9]+),$" "\\1;\\2" fields "${line}")
  list(GET fields 0 opcode_name)
  list(GET fields 1 opcode_value)
  # Aliases repeat a number; the first name is the core one.
  if(NOT opcode_value IN_LIST seen_opcodes)
    list(APPEND seen_opcodes ${opcode_value})
    string(APPEND names_text "{${opcode_value}, \"${opcode_name}\"},\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${spirv_names} CONTENT "${names_text}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${spirv_header})

target_sources(kiln_shaders PRIVATE
  DxcApi.h
  ShaderCompiler.cpp
  ShaderCompiler.h
  RasterConstantModules.cpp
  RasterConstantModules.h
  RasterShaderBuild.cpp
  SpirvOpcodes.cpp
  SpirvOpcodes.h
  SpirvOptimizer.cpp
  SpirvOptimizer.h
  SpirvShader.cpp
  SpirvShader.h
)
target_link_libraries(kiln_shaders PRIVATE vesk::spirv_headers)
