# The raster shaders: the ubershader's stages and the post-blend noise programs, compiled at build time into embedded
# SPIR-V. spirv-opt merges early returns, inlines, rewrites to SSA and unrolls, so the programs stay call-free and
# loop-free and keep plain specialisation constants. Entries marked "interface" keep their unused inputs, so that
# they match the ubershader's vertex stage.
# name|source|stage entry point|preprocessor definitions (comma separated)|interface
set(KILN_RASTER_SHADERS
  "RasterVS|RasterVS.vert|VSMain|"
  "RasterPS|RasterPS.frag|PSMain|"
  "RasterPSMS|RasterPS.frag|PSMain|MULTISAMPLE"
  "PostBlendNoiseAddPS|PostBlendNoise.frag|PSMain|NOISE_ADD|interface"
  "PostBlendNoiseSubtractPS|PostBlendNoise.frag|PSMain|NOISE_SUBTRACT|interface"
  "PostBlendNoiseSubtractNegativePS|PostBlendNoise.frag|PSMain|NOISE_SUBTRACT_NEGATIVE|interface"
)
set(KILN_RASTER_INCLUDES
  ${glsl_dir}/Common.glsl
  ${glsl_dir}/RasterRecords.glsl
  ${glsl_dir}/TexelDecode.glsl
)

foreach(entry IN LISTS KILN_RASTER_SHADERS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 source)
  list(GET fields 2 entry_point)
  list(GET fields 3 define_list)
  list(LENGTH fields field_count)
  set(dead_code --eliminate-dead-code-aggressive)
  if(field_count GREATER 4)
    set(dead_code)
  endif()
  set(defines)
  string(REPLACE "," ";" define_list "${define_list}")
  foreach(define IN LISTS define_list)
    list(APPEND defines -D${define})
  endforeach()
  set(raw ${out_dir}/${name}.raw.spv)
  set(spv ${out_dir}/${name}.spv)
  set(inc ${out_dir}/${name}.inc)
  add_custom_command(
    OUTPUT ${spv} ${inc}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.2 -e ${entry_point} --source-entrypoint main ${defines}
            -o ${raw} ${glsl_dir}/${source}
    COMMAND ${SPIRV_OPT} --merge-return --inline-entry-points-exhaustive --eliminate-local-single-store --ssa-rewrite
            ${dead_code} --loop-unroll --strip-debug ${raw} -o ${spv}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.2 ${spv}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${spv} -DOUTPUT=${inc} -DNAME=s_${name} -P
            ${CMAKE_CURRENT_SOURCE_DIR}/EmbedSpirv.cmake
    DEPENDS ${glsl_dir}/${source} ${KILN_RASTER_INCLUDES} ${CMAKE_CURRENT_SOURCE_DIR}/EmbedSpirv.cmake
    COMMENT "Compiling raster shader ${name}"
    VERBATIM)
  list(APPEND KILN_SHADER_INCS ${inc})
  list(APPEND KILN_SHADER_SPVS ${spv})
endforeach()
