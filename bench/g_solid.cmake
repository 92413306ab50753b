# The level geometry against Embree (rays), a brute-force loop (boxes) and plain
# fread/fwrite (level load and save).
find_library(TARN_EMBREE_BENCH embree3 REQUIRED)
add_executable(bench_g_solid ${CMAKE_CURRENT_LIST_DIR}/g_solid_bench.cpp)
target_link_libraries(bench_g_solid PRIVATE g_solid ${TARN_EMBREE_BENCH})
# Traced lightmap shadows against Embree occlusion rays (paired protocol).
add_executable(bench_g_lighting ${CMAKE_CURRENT_LIST_DIR}/g_lighting_bench.cpp)
target_include_directories(bench_g_lighting PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_g_lighting PRIVATE g_solid ${TARN_EMBREE_BENCH})
