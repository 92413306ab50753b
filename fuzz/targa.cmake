tarn_add_fuzz(fuzz_targa RUNS 1000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/targa_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/bmpman/bm_test_util.cpp
  LIBS qsdk tarn_test_support)
