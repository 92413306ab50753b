tarn_add_fuzz(fuzz_cmdline SOURCES ${CMAKE_SOURCE_DIR}/fuzz/cmdline_fuzz.cpp LIBS qsdk_os)
