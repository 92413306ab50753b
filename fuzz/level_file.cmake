tarn_add_fuzz(fuzz_level_file RUNS 1500 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/level_file_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/hosts/tarnlevel_file.cpp LIBS g_solid tarn_g_test_util)
