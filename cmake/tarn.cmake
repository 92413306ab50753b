# Shared build helpers. Every folder adds itself by holding a CMakeLists.txt;
# no central list has to change when a module or a test folder appears.

# Adds each named folder below `root` that holds a CMakeLists.txt.
function(tarn_add_subdirectories root)
  foreach(dir ${ARGN})
    if(EXISTS ${root}/${dir}/CMakeLists.txt)
      add_subdirectory(${root}/${dir})
    endif()
  endforeach()
endfunction()

# Adds every direct subfolder of the current source folder that holds a CMakeLists.txt.
function(tarn_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tarn_add_test(<name> SOURCES a.cpp ... [LIBS lib ...] [SEPARATE] [SHARDS n | EACH_CASE])
# One GoogleTest program per module, run in the test folder's build directory as
# SHARDS CTest tests (two by default; <name>.0, <name>.1, ...), each running its share
# of the program's cases in one process: a sanitizer-built program takes a tenth of
# a second or more to start and end, which per case was a third of the suite's time.
# With EACH_CASE every case is a CTest test of its own (named Suite.case), for
# programs whose cases are picked by name. Its sources compile as one (the test
# framework's headers, most of the cost of each, are then read once), or one by one
# with SEPARATE (sources that each keep file-wide names of their own, such as a
# drawing's size). TARN_BIN_DIR names where the programs are; the registry store is
# one of the program's own, never the user's.
function(tarn_add_test name)
  cmake_parse_arguments(T "SEPARATE;EACH_CASE" "SHARDS" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SHARDS)
    set(T_SHARDS 2)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_SEPARATE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  set(environment TARN_BIN_DIR=${CMAKE_BINARY_DIR}/bin TARN_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    TARN_REGISTRY=${CMAKE_CURRENT_BINARY_DIR}/${name}.registry)
  if(T_EACH_CASE)
    # The variables go on the command line through env: a list given as the tests'
    # ENVIRONMENT property reaches them flattened, and only its first entry is kept.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${environment}")
    # Listing a sanitizer-built program's tests on a busy machine can take more than
    # the default five seconds: the listing is given a minute.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard}
      COMMAND env ${environment} GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${shard} $<TARGET_FILE:${name}>
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

# tarn_add_fuzz(<name> SOURCES target.cpp ... [LIBS lib ...] [RUNS n] [SECONDS n])
# A fuzz target defines LLVMFuzzerTestOneInput and, under TARN_FUZZ_SEEDS, a
# function tarn_fuzz_write_seeds(dir) that writes its seed corpus with the tests'
# own writers; its sources are compiled once (<name>_objects, where settings of
# their own go) for both the fuzz program and <name>_seeds. The seeds are checked in under fuzz/corpus/<name>: the test
# <name>.seeds writes them afresh and fails when they differ from the checked-in
# ones; the target `fuzz_corpus` writes them into the source tree again. With clang
# the target is a libFuzzer program; otherwise a small driver replays and mutates
# the seeds. <name>.run replays the checked-in corpus and then fuzzes from a fixed
# seed and an emptied working folder (new finds go to the build's
# fuzz-corpus/<name>) for RUNS inputs, so every machine tries the same inputs
# whatever its speed; SECONDS only bounds a pathologically slow run (and is the
# budget of the stand-in driver). RUNS is about five seconds of the target here.
function(tarn_add_fuzz name)
  cmake_parse_arguments(F "" "RUNS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS 10000)
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  set(seeds ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set(fresh ${CMAKE_BINARY_DIR}/fuzz-seeds/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})

  # The target's sources are compiled once, seed writer included, for both programs.
  add_library(${name}_objects OBJECT ${F_SOURCES})
  target_compile_definitions(${name}_objects PUBLIC TARN_FUZZ_SEEDS=1)
  if(NOT TARGET tarn_fuzz_support)
    add_library(tarn_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/fuzz/fuzz_support.cpp)
    target_include_directories(tarn_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR})
    add_library(tarn_fuzz_seed_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/seed_main.cpp)
    target_compile_definitions(tarn_fuzz_seed_main PRIVATE TARN_FUZZ_SEEDS=1)
    target_link_libraries(tarn_fuzz_seed_main PRIVATE tarn_fuzz_support)
  endif()
  target_link_libraries(${name}_objects PUBLIC ${F_LIBS} tarn_test_support tarn_fuzz_support)

  add_executable(${name}_seeds)
  target_link_libraries(${name}_seeds PRIVATE ${name}_objects tarn_fuzz_seed_main)
  set_target_properties(${name}_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)

  add_executable(${name})
  target_link_libraries(${name} PRIVATE ${name}_objects)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(TARN_LIBFUZZER)
    # instrumented for the fuzzer once; the seed writer links them without its runtime
    target_compile_options(${name}_objects PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${name}_seeds PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(run ${name} -runs=${F_RUNS} -max_total_time=300 -seed=1 -rss_limit_mb=2048 -timeout=10 ${work} ${seeds})
  else()
    # the replay driver, compiled once for every target
    if(NOT TARGET tarn_fuzz_driver)
      add_library(tarn_fuzz_driver OBJECT ${CMAKE_SOURCE_DIR}/fuzz/driver_main.cpp)
      target_link_libraries(tarn_fuzz_driver PRIVATE tarn_fuzz_support)
    endif()
    target_link_libraries(${name} PRIVATE tarn_fuzz_driver)
    if(TARN_FUZZ_SECONDS)
      set(F_SECONDS ${TARN_FUZZ_SECONDS})
    endif()
    set(run ${name} ${F_SECONDS} ${seeds})
  endif()

  if(NOT TARGET fuzz_corpus)
    add_custom_target(fuzz_corpus)
  endif()
  add_custom_target(${name}_corpus
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
    COMMAND $<TARGET_FILE:${name}_seeds> ${seeds}
    COMMENT "Writing the seed corpus of ${name} into fuzz/corpus")
  add_dependencies(fuzz_corpus ${name}_corpus)

  add_test(NAME ${name}.seeds COMMAND ${CMAKE_COMMAND} -DSEEDS=$<TARGET_FILE:${name}_seeds> -DCHECKED_IN=${seeds}
           -DFRESH=${fresh} -DWORK=${work} -P ${CMAKE_SOURCE_DIR}/cmake/fuzz_seeds.cmake)
  set_tests_properties(${name}.seeds PROPERTIES FIXTURES_SETUP ${name}_corpus)
  add_test(NAME ${name}.run COMMAND ${run} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_tests_properties(${name}.run PROPERTIES FIXTURES_REQUIRED ${name}_corpus)
endfunction()

# Links a program statically when TARN_STATIC_PROGRAMS is on.
function(tarn_static_program target)
  if(TARN_STATIC_PROGRAMS)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# Sets TARN_LIBFUZZER when the compiler builds libFuzzer programs (clang).
macro(tarn_find_libfuzzer)
  include(CheckCXXSourceCompiles)
  set(TARN_LIBFUZZER OFF)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
    check_cxx_source_compiles("
      #include <cstddef>
      #include <cstdint>
      extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
      TARN_HAVE_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(TARN_HAVE_LIBFUZZER)
      set(TARN_LIBFUZZER ON)
    endif()
  endif()
endmacro()
