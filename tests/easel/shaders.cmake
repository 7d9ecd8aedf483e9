# The test shaders, shared by the Linux build and the Windows test programs.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)

# Compiles each GLSL file to SPIR-V, validates it and embeds it as a uint32_t array named after the file
# (triangle.vert -> s_triangle_vert) in shaders/<file>.inc of the including folder's build folder; TestShaders.h
# gathers them.
set(EASEL_TEST_SHADERS
  shaders/triangle.vert
  shaders/triangle.frag
  shaders/colorread.frag
  shaders/colorwrite.frag
  shaders/fill.comp
  shaders/bindless.comp
  shaders/trace.rgen
  shaders/trace.rmiss
  shaders/trace.rchit
)
set(EASEL_TEST_SHADER_HEADERS)
foreach(shader IN LISTS EASEL_TEST_SHADERS)
  get_filename_component(name ${shader} NAME)
  string(REPLACE "." "_" variable "s_${name}")
  set(spv ${CMAKE_CURRENT_BINARY_DIR}/shaders/${name}.spv)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/shaders/${name}.inc)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/shaders
    COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.2 -o ${spv} ${CMAKE_CURRENT_LIST_DIR}/${shader}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.2 ${spv}
    COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.2 --vn ${variable} -o ${header}
            ${CMAKE_CURRENT_LIST_DIR}/${shader}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${shader}
    COMMENT "Compiling test shader ${name}"
    VERBATIM)
  list(APPEND EASEL_TEST_SHADER_HEADERS ${header})
endforeach()
add_custom_target(easel_test_shaders DEPENDS ${EASEL_TEST_SHADER_HEADERS})
