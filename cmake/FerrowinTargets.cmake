# Helpers shared by every target of the build.

# ferrowin_test(NAME LABEL SOURCES… [LIBS …]): one GoogleTest executable whose cases are
# registered with CTest under LABEL.
function(ferrowin_test name label)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Support)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label})
endfunction()

# ferrowin_bench(NAME SOURCES… [LIBS …]): a benchmark run as `./dev bench NAME`.
function(ferrowin_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench-${name} ${ARG_SOURCES})
  target_link_libraries(bench-${name} PRIVATE ${ARG_LIBS})
  target_include_directories(bench-${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  set_target_properties(bench-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
