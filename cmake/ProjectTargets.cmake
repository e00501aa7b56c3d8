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
# Normally it links a small driver that feeds it every file of its seed corpus, run as a plain
# test. With FUZZ=ON it is a libFuzzer program instead; its seed corpus folder is recorded in the
# build tree (fuzz-targets.txt, "name corpus" a line) for fuzz/run-all.sh, and CTest still replays
# the corpus through libFuzzer (-runs=0 runs every file once).
function(project_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # Targets that bring their own mutator compile it only for libFuzzer.
    target_compile_definitions(${name} PRIVATE FUZZING_ENGINE=1)
    file(APPEND "${CMAKE_BINARY_DIR}/fuzz-targets.txt" "${name} ${ARG_CORPUS}\n")
    add_test(NAME ${name}.corpus COMMAND ${name} -runs=0 "${ARG_CORPUS}")
  else()
    add_executable(${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/fuzz/common/CorpusDriver.cpp")
    add_test(NAME ${name}.corpus COMMAND ${name} "${ARG_CORPUS}")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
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
