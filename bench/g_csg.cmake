# The CSG machine against CGAL's corefinement (EPICK, single thread): 100 random
# boxes subtracted from a box of edge 100.
find_path(TARN_CGAL_BENCH CGAL/Polygon_mesh_processing/corefinement.h REQUIRED)
find_library(TARN_GMP_BENCH gmp REQUIRED)
find_library(TARN_MPFR_BENCH mpfr REQUIRED)
add_executable(bench_g_csg ${CMAKE_CURRENT_LIST_DIR}/g_csg_bench.cpp)
target_link_libraries(bench_g_csg PRIVATE g_solid ${TARN_GMP_BENCH} ${TARN_MPFR_BENCH})
