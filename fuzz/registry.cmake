tarn_add_fuzz(fuzz_registry RUNS 35000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/registry_fuzz.cpp LIBS platform_win32)
