# The mail text reader's extra checks: the independent check against
# Python's email package (on our fixtures and on the messages of Python's
# own email test data), and a short libFuzzer run in a clang build of its
# own.
set(READER_DIR ${CMAKE_CURRENT_LIST_DIR}/reader)
# The fixtures' folder, for when the test runs without TARROW_SOURCE_DIR.
target_compile_definitions(mail_test_msparser PRIVATE
                           TARROW_SOURCE_DIR_FALLBACK="${PROJECT_SOURCE_DIR}")
add_executable(mail_reader_dump ${READER_DIR}/reader_dump.cpp)
target_link_libraries(mail_reader_dump PRIVATE tarrow_mail)

add_test(NAME mail.reader.python_check_fixtures
         COMMAND /usr/bin/python3 ${READER_DIR}/reader_check.py
                 $<TARGET_FILE:mail_reader_dump> ${CMAKE_CURRENT_LIST_DIR}/fixtures/reader)
set_tests_properties(mail.reader.python_check_fixtures PROPERTIES
                     ENVIRONMENT "${TARROW_TEST_ENV}" TIMEOUT 300)

# Debian's libpython3.11-testsuite (scripts/packages/reader.txt).
add_test(NAME mail.reader.python_check_email_testdata
         COMMAND /usr/bin/python3 ${READER_DIR}/reader_check.py
                 $<TARGET_FILE:mail_reader_dump> /usr/lib/python3.11/test/test_email/data)
set_tests_properties(mail.reader.python_check_email_testdata PROPERTIES
                     ENVIRONMENT "${TARROW_TEST_ENV}" TIMEOUT 300)

# libFuzzer on TmsMessage::LoadFromStream: a clang build of its own, then a
# bounded run seeded with the fixtures.
add_test(NAME mail.reader.fuzz
         COMMAND bash ${READER_DIR}/fuzz/run_fuzz.sh ${PROJECT_BINARY_DIR}/fuzz-reader 20)
set_tests_properties(mail.reader.fuzz PROPERTIES TIMEOUT 600)

# The writer's golden mail texts, read back and compared with Python too.
add_test(NAME mail.reader.python_check_writer_golden
         COMMAND /usr/bin/python3 ${READER_DIR}/reader_check.py
                 $<TARGET_FILE:mail_reader_dump> ${CMAKE_CURRENT_LIST_DIR}/golden)
set_tests_properties(mail.reader.python_check_writer_golden PROPERTIES
                     ENVIRONMENT "${TARROW_TEST_ENV};READER_CHECK_MIN=5" TIMEOUT 300)
