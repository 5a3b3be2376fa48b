# The message model's extra checks: the Python cross-check of the date and
# address routines, and the address dialog (which needs the Qt target).
add_executable(mail_model_probe ${CMAKE_CURRENT_LIST_DIR}/model/model_probe.cpp)
target_link_libraries(mail_model_probe PRIVATE tarrow_mail)
add_test(NAME mail.model.email_utils_crosscheck
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/model/check_email_utils.py
                 $<TARGET_FILE:mail_model_probe>)
set_tests_properties(mail.model.email_utils_crosscheck PROPERTIES
                     ENVIRONMENT "${TARROW_TEST_ENV}" TIMEOUT 120)

add_executable(mail_model_addressdlg ${CMAKE_CURRENT_LIST_DIR}/model/addressdlg_test.cpp)
target_link_libraries(mail_model_addressdlg PRIVATE tarrow_mail_qt GTest::gtest)
gtest_discover_tests(mail_model_addressdlg
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "${TARROW_TEST_ENV}" TIMEOUT 300)
