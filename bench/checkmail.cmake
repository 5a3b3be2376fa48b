# The check benchmark runs the program's own check driver.
target_link_libraries(bench_checkmail PRIVATE tarrow_app)
