# The check's end-to-end test starts the program's check as processes of
# their own (killed at random moments, two at once); it uses the mailboxes
# of two test users for itself, and its cases share them, so it runs alone.
add_executable(tarrow_check_probe ${CMAKE_CURRENT_SOURCE_DIR}/checkmail_probe.cpp)
target_link_libraries(tarrow_check_probe PRIVATE tarrow_app)
if(TARGET e2e_test_checkmail_e2e)
  add_dependencies(e2e_test_checkmail_e2e tarrow_check_probe)
  target_compile_definitions(e2e_test_checkmail_e2e PRIVATE
    TARROW_CHECK_PROBE="$<TARGET_FILE:tarrow_check_probe>")
  set(checkmail_serial "${CMAKE_CURRENT_BINARY_DIR}/e2e_test_checkmail_e2e_serial.cmake")
  file(WRITE "${checkmail_serial}"
    "foreach(t IN LISTS e2e_test_checkmail_e2e_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES RUN_SERIAL TRUE)\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${checkmail_serial}")
endif()
