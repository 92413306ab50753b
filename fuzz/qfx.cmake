tarn_add_fuzz(fuzz_qfx RUNS 1700 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/qfx_fuzz.cpp LIBS qsdk tarn_qfx_writer)
