tarn_add_fuzz(fuzz_console_history RUNS 10000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/console_history_fuzz.cpp LIBS qsdk_console)
