tarn_add_fuzz(fuzz_motion RUNS 5000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/motion_fuzz.cpp LIBS qsdk_ca tarn_q3d_writer tarn_tha_writer)
