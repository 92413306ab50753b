tarn_add_fuzz(fuzz_skin_chunks RUNS 2000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/skin_chunks_fuzz.cpp LIBS tarn_skinwright)
