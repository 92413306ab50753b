tarn_add_fuzz(fuzz_parse SOURCES ${CMAKE_SOURCE_DIR}/fuzz/parse_fuzz.cpp LIBS qsdk)
