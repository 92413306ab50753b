tarn_add_fuzz(fuzz_max_scene_text RUNS 20000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/max_scene_text_fuzz.cpp LIBS platform_maxsdk)
