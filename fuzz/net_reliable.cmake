tarn_add_fuzz(fuzz_net_reliable SOURCES ${CMAKE_SOURCE_DIR}/fuzz/net_reliable_fuzz.cpp LIBS qsdk_net)
