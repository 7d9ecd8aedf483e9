# vesk_add_test(<name> LABEL unit|gpu|e2e|tool SOURCES ... LIBS ... [TIMEOUT seconds]
#               [STRESS gtest-pattern [STRESS_TIMEOUT seconds]])
# One gtest binary per component; CTest discovers its cases. The shared entry (tests/support/test_main.cpp)
# sets SDL_AUDIODRIVER=dummy, VESK_SOURCE_DIR and VESK_BUILD_DIR unless the environment already has them;
# every test links the support library (tests/support/).
# Labels: unit (in-process, no external program), gpu (lavapipe under Xvfb), e2e (the program or its tools
# run as a user would), tool (runs qemu, clang or another external program), stress (long kill loops and
# load runs; the test command runs them too, `-LE stress` leaves them out). STRESS names the binary's cases
# (a gtest filter such as "SaveKill.*") that get the stress label instead of LABEL.
find_package(GTest 1.12 REQUIRED)
include(GoogleTest)

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_BINARY_DIR}/tests/support)

function(vesk_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;STRESS;STRESS_TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # lavapipe draws on every core: a GPU test counts for two of ctest's -j slots and a program run for four,
  # so that runs whose game waits for the renderer's pipelines are not starved by the tests beside them.
  set(processors 1)
  if(T_LABEL STREQUAL "gpu")
    set(processors 2)
  elseif(T_LABEL STREQUAL "e2e")
    set(processors 4)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vesk_test_support vesk_test_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_STRESS)
    if(NOT T_STRESS_TIMEOUT)
      set(T_STRESS_TIMEOUT 600)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_STRESS}"
                         PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} PROCESSORS ${processors})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_STRESS}" TEST_LIST ${name}_STRESS_TESTS
                         PROPERTIES LABELS stress TIMEOUT ${T_STRESS_TIMEOUT} PROCESSORS ${processors})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} PROCESSORS ${processors})
  endif()
endfunction()

# Makes the tests depend on the cartridge. Its folder is configured after the tests' folders, and without a MIPS
# toolchain it has no target (the tests then skip): the dependency is added at the end of configuration.
function(vesk_test_depends_on_testcart)
  foreach(target IN LISTS ARGN)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vesk_add_testcart_dependency [[${target}]])")
  endforeach()
endfunction()

function(_vesk_add_testcart_dependency target)
  if(TARGET testcart)
    add_dependencies(${target} testcart)
  endif()
endfunction()

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/scripts ${CMAKE_BINARY_DIR}/tests/scripts)
