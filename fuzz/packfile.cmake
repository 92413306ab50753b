tarn_add_fuzz(fuzz_packfile SOURCES ${CMAKE_SOURCE_DIR}/fuzz/packfile_fuzz.cpp LIBS qsdk)
