# The mail text writer's golden files: the tool that writes them and prints
# what a MIME reader must find in them, and the independent check with
# Python's email package.
add_executable(mail_writer_tool ${CMAKE_CURRENT_LIST_DIR}/writer/writer_tool.cpp)
target_link_libraries(mail_writer_tool PRIVATE tarrow_mail)
target_include_directories(mail_writer_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/writer)
add_test(NAME mail.writer.python_email_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/writer/check_golden.py
                 $<TARGET_FILE:mail_writer_tool> ${CMAKE_CURRENT_LIST_DIR}/golden)
set_tests_properties(mail.writer.python_email_check PROPERTIES
                     ENVIRONMENT "${TARROW_TEST_ENV}" TIMEOUT 120)

# The golden files are found through TARROW_SOURCE_DIR, or else here.
target_compile_definitions(mail_test_writer PRIVATE
                           WRITER_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
