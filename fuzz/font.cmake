tarn_add_fuzz(fuzz_font SOURCES ${CMAKE_SOURCE_DIR}/fuzz/font_fuzz.cpp LIBS qsdk)
