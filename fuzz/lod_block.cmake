tarn_add_fuzz(fuzz_lod_block RUNS 12000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/lod_block_fuzz.cpp LIBS grindworks tarn_q3d_writer)
