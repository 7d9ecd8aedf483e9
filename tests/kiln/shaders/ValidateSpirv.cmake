# cmake -DSPIRV_VAL=<spirv-val> -DFILES=<a.spv;b.spv;...> -P ValidateSpirv.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${SPIRV_VAL} --target-env vulkan1.2 ${file} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "spirv-val refused ${file}")
  endif()
endforeach()
list(LENGTH FILES count)
message(STATUS "${count} programs valid")
