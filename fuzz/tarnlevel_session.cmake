tarn_add_fuzz(fuzz_tarnlevel_session RUNS 2000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/tarnlevel_session_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/hosts/tarnlevel.cpp ${CMAKE_SOURCE_DIR}/hosts/tarnlevel_file.cpp LIBS g_solid)
target_compile_definitions(fuzz_tarnlevel_session_objects PRIVATE TARNLEVEL_NO_MAIN=1)
