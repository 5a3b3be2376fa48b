# The message model's extra check: the Python cross-check of the date and
# address routines.
add_executable(mail_model_probe ${CMAKE_CURRENT_LIST_DIR}/model/model_probe.cpp)
target_link_libraries(mail_model_probe PRIVATE tarrow_mail)
add_test(NAME mail.model.email_utils_crosscheck
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/model/check_email_utils.py
                 $<TARGET_FILE:mail_model_probe>)
set_tests_properties(mail.model.email_utils_crosscheck PROPERTIES
                     ENVIRONMENT "${TARROW_TEST_ENV}" TIMEOUT 120)
