tarn_add_fuzz(fuzz_entity_table RUNS 20000 SOURCES ${CMAKE_SOURCE_DIR}/fuzz/entity_table_fuzz.cpp LIBS grindworks)
