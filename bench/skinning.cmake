# A character frame (update of three blended cycles, skinning of 4,000 vertices by
# 50 bones) against a straightforward Eigen implementation of the same work.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
add_executable(bench_skinning ${CMAKE_CURRENT_LIST_DIR}/skinning_bench.cpp ${PROJECT_SOURCE_DIR}/tests/ca/tha_writer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/qcm_writer.cpp ${PROJECT_SOURCE_DIR}/tests/support/q3d_writer.cpp)
target_link_libraries(bench_skinning PRIVATE qsdk_ca Eigen3::Eigen)
