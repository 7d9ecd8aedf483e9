# cmake -DGLSLANG=<glslangValidator> -DSPIRV_OPT=<spirv-opt> -DSPIRV_DIS=<spirv-dis> -DSOURCE=<RasterPS.frag>
#       -DSTAGE_ENTRY=<PSMain> -DWORK=<dir> -P CheckFoldable.cmake
# Builds the raster source with its description words as specialisation constants, in the smooth and the flat
# variant, and checks that what is left is what a specialiser that folds constants can read: plain specialisation
# constants 0 to 4, no constant expressions, no loops and no calls.
file(MAKE_DIRECTORY ${WORK})
foreach(variant "SMOOTH_ONLY" "")
  set(defines -DSPECIALIZED)
  if(variant)
    list(APPEND defines -D${variant})
  endif()
  set(raw ${WORK}/specialisable${variant}.raw.spv)
  set(spv ${WORK}/specialisable${variant}.spv)
  execute_process(COMMAND ${GLSLANG} -V --target-env vulkan1.2 -e ${STAGE_ENTRY} --source-entrypoint main ${defines}
                          -o ${raw} ${SOURCE} RESULT_VARIABLE result OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} ${variant} does not compile with specialisation constants")
  endif()
  execute_process(COMMAND ${SPIRV_OPT} --merge-return --inline-entry-points-exhaustive --eliminate-local-single-store
                          --ssa-rewrite --eliminate-dead-code-aggressive --loop-unroll --strip-debug ${raw} -o ${spv}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "spirv-opt refused ${raw}")
  endif()
  execute_process(COMMAND ${SPIRV_DIS} ${spv} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "spirv-dis refused ${spv}")
  endif()
  foreach(forbidden OpSpecConstantOp OpSpecConstantTrue OpSpecConstantFalse OpLoopMerge OpFunctionCall)
    string(FIND "${text}" "${forbidden}" position)
    if(NOT position EQUAL -1)
      message(FATAL_ERROR "${variant} variant holds ${forbidden}")
    endif()
  endforeach()
  foreach(id 0 1 2 3 4)
    string(FIND "${text}" "SpecId ${id}\n" position)
    if(position EQUAL -1)
      message(FATAL_ERROR "${variant} variant lacks specialisation constant ${id}")
    endif()
  endforeach()
endforeach()
message(STATUS "raster source is specialisable")
