tarn_add_fuzz(fuzz_lod_draw RUNS 700 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/lod_draw_fuzz.cpp LIBS qsdk_gr_directx grindworks tarn_q3d_writer)
