# Independent check of the transfer encodings against Python's standard
# library (base64, binascii, quopri, email.header) on generated data.
add_executable(mail_coding_tool ${CMAKE_CURRENT_LIST_DIR}/coding_tool.cpp)
target_link_libraries(mail_coding_tool PRIVATE tarrow_mail)
add_test(NAME mail_coding_python_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/coding_check.py
                 $<TARGET_FILE:mail_coding_tool>)
set_tests_properties(mail_coding_python_check PROPERTIES
                     ENVIRONMENT "${TARROW_TEST_ENV}" TIMEOUT 300)
