tarn_add_fuzz(fuzz_parse RUNS 15000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parse_fuzz.cpp LIBS qsdk)
