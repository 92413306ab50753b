tarn_add_fuzz(fuzz_mesh_file RUNS 7000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/mesh_file_fuzz.cpp LIBS grindworks tarn_q3d_writer)
