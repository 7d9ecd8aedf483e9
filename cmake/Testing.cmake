# vesk_add_test(<name> LABEL unit|gpu|e2e SOURCES ... LIBS ... [TIMEOUT seconds])
# One gtest binary per component; CTest discovers its cases. The shared entry (tests/test_main.cpp) sets
# SDL_AUDIODRIVER=dummy, VESK_SOURCE_DIR and VESK_BUILD_DIR unless the environment already has them.
find_package(GTest 1.12 REQUIRED)
include(GoogleTest)

add_library(vesk_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/test_main.cpp)
target_link_libraries(vesk_test_main PUBLIC GTest::gtest GTest::gmock)
target_compile_definitions(vesk_test_main PRIVATE VESK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                  VESK_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")

function(vesk_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vesk_test_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
