# The math library against Eigen 3, or a reference loop named for its method where
# Eigen has no equivalent; alternating pairs (bench/paired.h).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
add_executable(bench_math ${CMAKE_CURRENT_LIST_DIR}/math_bench.cpp)
target_link_libraries(bench_math PRIVATE qsdk Eigen3::Eigen benchmark::benchmark)
target_include_directories(bench_math PRIVATE ${PROJECT_SOURCE_DIR})
