# The composer's end-to-end test sends through the program's own units into
# the mailboxes the other end-to-end tests empty and count, so it runs alone.
set(composer_serial "${CMAKE_CURRENT_BINARY_DIR}/e2e_test_composer_e2e_serial.cmake")
file(WRITE "${composer_serial}"
  "foreach(t IN LISTS e2e_test_composer_e2e_TESTS)\n"
  "  set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${composer_serial}")
