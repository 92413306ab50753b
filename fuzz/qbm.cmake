tarn_add_fuzz(fuzz_qbm SOURCES ${CMAKE_SOURCE_DIR}/fuzz/qbm_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/bmpman/bm_test_util.cpp
  LIBS qsdk tarn_test_support)
