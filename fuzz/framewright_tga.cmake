# framewright's Targa reader and run-length coder.
tarn_add_fuzz(fuzz_framewright_tga RUNS 30000 SOURCES ${CMAKE_CURRENT_LIST_DIR}/framewright_tga.cpp LIBS framewright_core)
