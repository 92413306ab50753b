tarn_add_fuzz(fuzz_targa SOURCES ${CMAKE_SOURCE_DIR}/fuzz/targa_fuzz.cpp ${CMAKE_SOURCE_DIR}/tests/bmpman/bm_test_util.cpp
  LIBS qsdk tarn_test_support)
