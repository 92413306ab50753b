tarn_add_fuzz(fuzz_m2v RUNS 30000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/m2v_fuzz.cpp LIBS qsdk)
