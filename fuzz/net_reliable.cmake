tarn_add_fuzz(fuzz_net_reliable RUNS 3500 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/net_reliable_fuzz.cpp LIBS qsdk_net)
