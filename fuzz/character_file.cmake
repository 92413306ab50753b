tarn_add_fuzz(fuzz_character_file RUNS 60000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/character_file_fuzz.cpp
  LIBS grindworks qsdk_ca tarn_q3d_writer tarn_skinwright)
