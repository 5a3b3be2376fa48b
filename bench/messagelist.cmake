# The message-list benchmark runs the program's own list unit.
target_link_libraries(bench_messagelist PRIVATE tarrow_app)
