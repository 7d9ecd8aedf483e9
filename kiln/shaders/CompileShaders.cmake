# kiln_compile_shaders(<kind> ENTRIES <entry>... OPTIMIZE <spirv-opt arguments>...
#                      [INTERFACE_OPTIMIZE <spirv-opt arguments>...] DEPENDS <included files>...)
# Compiles GLSL programs into SPIR-V, validates them and writes each as an embeddable word array. An entry is
# name|source|stage entry point|preprocessor definitions (comma separated)[|interface]; entries marked "interface"
# are optimised with INTERFACE_OPTIMIZE. Appends the outputs to KILN_SHADER_INCS and KILN_SHADER_SPVS.
function(kiln_compile_shaders kind)
  cmake_parse_arguments(K "" "" "ENTRIES;OPTIMIZE;INTERFACE_OPTIMIZE;DEPENDS" ${ARGN})
  set(incs ${KILN_SHADER_INCS})
  set(spvs ${KILN_SHADER_SPVS})
  foreach(entry IN LISTS K_ENTRIES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 source)
    list(GET fields 2 entry_point)
    list(LENGTH fields field_count)
    set(defines)
    if(field_count GREATER 3)
      list(GET fields 3 define_list)
      string(REPLACE "," ";" define_list "${define_list}")
      foreach(define IN LISTS define_list)
        list(APPEND defines -D${define})
      endforeach()
    endif()
    set(optimize ${K_OPTIMIZE})
    if(field_count GREATER 4)
      set(optimize ${K_INTERFACE_OPTIMIZE})
    endif()
    set(raw ${out_dir}/${name}.raw.spv)
    set(spv ${out_dir}/${name}.spv)
    set(inc ${out_dir}/${name}.inc)
    add_custom_command(
      OUTPUT ${spv} ${inc}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.2 -e ${entry_point} --source-entrypoint main ${defines}
              -o ${raw} ${glsl_dir}/${source}
      COMMAND ${SPIRV_OPT} ${optimize} ${raw} -o ${spv}
      COMMAND ${SPIRV_VAL} --target-env vulkan1.2 ${spv}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${spv} -DOUTPUT=${inc} -DNAME=s_${name} -P
              ${CMAKE_CURRENT_SOURCE_DIR}/EmbedSpirv.cmake
      DEPENDS ${glsl_dir}/${source} ${K_DEPENDS} ${CMAKE_CURRENT_SOURCE_DIR}/EmbedSpirv.cmake
      COMMENT "Compiling ${kind} ${name}"
      VERBATIM)
    list(APPEND incs ${inc})
    list(APPEND spvs ${spv})
  endforeach()
  set(KILN_SHADER_INCS ${incs} PARENT_SCOPE)
  set(KILN_SHADER_SPVS ${spvs} PARENT_SCOPE)
endfunction()
