# Small helpers so that every subsystem declares its targets the same way.

# project_library(NAME SOURCES ... [LIBS ...])
function(project_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# project_test(NAME SOURCES ... [LIBS ...]): one GoogleTest executable, its cases run by CTest.
function(project_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    FIXTURES_DIR="${FIXTURES_DIR}"
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# project_fuzz(NAME SOURCES ... CORPUS DIR [LIBS ...]): a fuzz target (LLVMFuzzerTestOneInput).
# With g++ it links a small driver that feeds it every file of its seed corpus, run as a plain test.
function(project_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/common/CorpusDriver.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  add_test(NAME ${name}.corpus COMMAND ${name} "${ARG_CORPUS}")
endfunction()

# project_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark executable (built, not run by CTest).
function(project_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE FIXTURES_DIR="${FIXTURES_DIR}")
endfunction()
