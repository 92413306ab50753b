tarn_add_fuzz(fuzz_qbm RUNS 1200 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/qbm_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/bmpman/bm_test_util.cpp
  LIBS qsdk tarn_test_support)
