tarn_add_fuzz(fuzz_cmdline RUNS 100000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/cmdline_fuzz.cpp LIBS qsdk_os)
