tarn_add_fuzz(fuzz_packfile RUNS 1500 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/packfile_fuzz.cpp LIBS qsdk)
