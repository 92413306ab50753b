# The math library against Eigen (or a plain reference loop where Eigen has none).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
add_executable(bench_math ${CMAKE_CURRENT_LIST_DIR}/math_bench.cpp)
target_link_libraries(bench_math PRIVATE qsdk Eigen3::Eigen benchmark::benchmark)
