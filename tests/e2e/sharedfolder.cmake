# The program driven from stdin, started by test_shared_folder_e2e as each
# of two Unix users on one program folder.
add_executable(tarrow_share_probe ${CMAKE_CURRENT_SOURCE_DIR}/shared_folder_probe.cpp)
target_link_libraries(tarrow_share_probe PRIVATE tarrow_forms)
if(TARGET e2e_test_shared_folder_e2e)
  add_dependencies(e2e_test_shared_folder_e2e tarrow_share_probe)
  target_compile_definitions(e2e_test_shared_folder_e2e PRIVATE
    TARROW_SHARE_PROBE="$<TARGET_FILE:tarrow_share_probe>")
endif()
# Five copies of the program start one after the other (sanitizer builds
# under a loaded machine): more time than the default.
set(share_timeout "${CMAKE_CURRENT_BINARY_DIR}/e2e_test_shared_folder_e2e_timeout.cmake")
file(WRITE "${share_timeout}"
  "foreach(t IN LISTS e2e_test_shared_folder_e2e_TESTS)\n"
  "  set_tests_properties(\"\${t}\" PROPERTIES TIMEOUT 900)\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${share_timeout}")
