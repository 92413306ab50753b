# Sourced by the scripts that run the CSG angle test's seeded families. A family's
# test is named for what its sessions must give: "..._match_the_exact_result" or
# "..._give_a_closed_level_of_the_exact_volume"; each prints a digest of every level
# with TARN_CSG_DIGEST=1. The other tests of the program are single cases.
csg_families_gtest='*_match_the_exact_result:*_give_a_closed_level_of_the_exact_volume'
csg_families_ctest='^angle_test\.[a-z0-9_]+_(match_the_exact_result|give_a_closed_level_of_the_exact_volume)$'
# The family held to the cutting's bounds (no exact check, no digest) runs widened too.
csg_bounded_gtest='*_ends_within_the_bounds_of_its_cutting'
