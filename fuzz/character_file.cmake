tarn_add_fuzz(fuzz_character_file SOURCES ${CMAKE_SOURCE_DIR}/fuzz/character_file_fuzz.cpp
  LIBS grindworks qsdk_ca tarn_q3d_writer)
