tarn_add_fuzz(fuzz_console_execute RUNS 40000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/console_execute_fuzz.cpp LIBS qsdk_console)
