# The SMTP end-to-end test delivers into the mailboxes the other end-to-end
# tests empty and count, so it runs alone.
set(smtp_serial "${CMAKE_CURRENT_BINARY_DIR}/e2e_test_smtp_postfix_serial.cmake")
file(WRITE "${smtp_serial}"
  "foreach(t IN LISTS e2e_test_smtp_postfix_TESTS)\n"
  "  set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${smtp_serial}")
