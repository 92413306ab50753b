tarn_add_fuzz(fuzz_font RUNS 200000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/font_fuzz.cpp LIBS qsdk)
