tarn_add_fuzz(fuzz_g_solid_chunk RUNS 1500 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/g_solid_chunk_fuzz.cpp
  LIBS g_solid tarn_g_test_util)
tarn_add_fuzz(fuzz_g_solid_pages RUNS 10000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/g_solid_pages_fuzz.cpp LIBS g_solid)
if(TARN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  foreach(t fuzz_g_solid_chunk fuzz_g_solid_chunk_seeds fuzz_g_solid_pages fuzz_g_solid_pages_seeds)
    target_compile_options(${t} PRIVATE -fsanitize=float-cast-overflow,float-divide-by-zero)
    target_link_options(${t} PRIVATE -fsanitize=float-cast-overflow,float-divide-by-zero)
  endforeach()
endif()
