# libFuzzer on the table engine over damaged files: a clang build of its own,
# then a bounded run seeded with small message tables.
add_test(NAME xbase.fuzz
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzz.sh ${PROJECT_BINARY_DIR}/fuzz-table 20)
set_tests_properties(xbase.fuzz PROPERTIES TIMEOUT 600)
