tarn_add_fuzz(fuzz_pcx RUNS 30000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/pcx_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/bmpman/bm_test_util.cpp
  LIBS qsdk tarn_test_support)
