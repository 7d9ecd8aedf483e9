# The SPIR-V parser and specialiser: fixtures with specialisation constants read through a function-local struct,
# inlined, the struct split into scalars and turned into SSA, so that only plain OpSpecConstant remains and the
# branches on the constants see them (without the scalar replacement and the simplification the members stay in
# memory and nothing folds); loops unrolled. The unit tests run spirv-as, spirv-dis and spirv-val as tools; a
# lavapipe test compares a specialised compute module with the driver's own specialisation.
find_program(SPIRV_AS spirv-as REQUIRED)
find_program(SPIRV_DIS spirv-dis REQUIRED)

set(fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/spirv)
set(KILN_SPIRV_FIXTURES)
foreach(source ConstantsCompute.comp ConstantsRaster.vert ConstantsRaster.frag)
  set(raw ${fixture_dir}/${source}.raw.spv)
  set(spv ${fixture_dir}/${source}.spv)
  add_custom_command(
    OUTPUT ${spv}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fixture_dir}
    COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.2 -o ${raw} ${CMAKE_CURRENT_SOURCE_DIR}/spirv/${source}
    COMMAND ${SPIRV_OPT} --inline-entry-points-exhaustive --scalar-replacement=0 --eliminate-local-single-store
            --ssa-rewrite --simplify-instructions --eliminate-dead-code-aggressive --loop-unroll --strip-debug ${raw}
            -o ${spv}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.2 ${spv}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/spirv/${source}
    COMMENT "Compiling SPIR-V fixture ${source}"
    VERBATIM)
  list(APPEND KILN_SPIRV_FIXTURES ${spv})
endforeach()
add_custom_target(kiln_spirv_fixtures DEPENDS ${KILN_SPIRV_FIXTURES})

function(kiln_spirv_tool_definitions target)
  add_dependencies(${target} kiln_spirv_fixtures)
  target_compile_definitions(${target} PRIVATE KILN_SPIRV_AS="${SPIRV_AS}" KILN_SPIRV_DIS="${SPIRV_DIS}"
                                               KILN_SPIRV_VAL="${SPIRV_VAL}" KILN_SPIRV_FIXTURES="${fixture_dir}")
endfunction()

vesk_add_test(kiln_spirv_tests LABEL unit TIMEOUT 300
  SOURCES SpirvTools.cpp SpirvTools.h RasterDescriptionTable.h SpirvParserTests.cpp SpirvOptimizerTests.cpp
          ShaderCompilerTests.cpp RasterDescriptionShadersTests.cpp
  LIBS kiln_shaders Threads::Threads)
kiln_spirv_tool_definitions(kiln_spirv_tests)

vesk_add_test(kiln_spirv_gpu_tests LABEL gpu TIMEOUT 300
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/easel/VulkanTestFixture.cpp
    ${CMAKE_SOURCE_DIR}/tests/easel/VulkanTestFixture.h
    ComputeHarness.cpp
    ComputeHarness.h
    RasterDescriptionTable.h
    SpirvTools.cpp
    SpirvTools.h
    ShaderCacheGpuTests.cpp
    SpirvGpuTests.cpp
  LIBS kiln_frame kiln_shaders kiln_base easel easel_vulkan vesk::volk X11::X11 Threads::Threads)
kiln_spirv_tool_definitions(kiln_spirv_gpu_tests)
