# The queue benchmark runs the program's own outgoing unit.
target_link_libraries(bench_outgoing PRIVATE tarrow_app)
