# The maintenance benchmark runs the program's own search and maintenance units.
target_link_libraries(bench_maintenance PRIVATE tarrow_app)
