tarn_add_fuzz(fuzz_qfx RUNS 1700 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/qfx_fuzz.cpp LIBS qsdk tarn_qfx_writer)
# Seeds exported by the effects exporter too.
target_link_libraries(fuzz_qfx_objects PUBLIC platform_maxsdk)
add_dependencies(fuzz_qfx_seeds effectwright)
