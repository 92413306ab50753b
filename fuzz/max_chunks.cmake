# The saved modifiers are made through the tests' modifier module, loaded as the host
# loads a plug-in.
tarn_add_fuzz(fuzz_max_chunks RUNS 20000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/max_chunks_fuzz.cpp LIBS platform_maxsdk)
target_compile_definitions(fuzz_max_chunks_objects PRIVATE TEST_MODIFIER_MODULE="$<TARGET_FILE:maxsdk_test_modifier>")
foreach(t fuzz_max_chunks fuzz_max_chunks_seeds)
  add_dependencies(${t} maxsdk_test_modifier)
endforeach()
