tarn_add_fuzz(fuzz_qani RUNS 1000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/qani_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/bmpman/bm_test_util.cpp
  LIBS qsdk tarn_test_support)
