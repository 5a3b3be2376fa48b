# The queue's end-to-end test drives the program's own outgoing unit, and
# it delivers into the mailboxes the other end-to-end tests empty and
# count, so it runs alone.
target_link_libraries(e2e_test_outgoing_e2e PRIVATE tarrow_app)
set(outgoing_serial "${CMAKE_CURRENT_BINARY_DIR}/e2e_test_outgoing_e2e_serial.cmake")
file(WRITE "${outgoing_serial}"
  "foreach(t IN LISTS e2e_test_outgoing_e2e_TESTS)\n"
  "  set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${outgoing_serial}")
