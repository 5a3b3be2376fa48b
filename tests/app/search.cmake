# The search test also runs the address book's related-message query
# (forms/addbklogic, a form's rules without a widget) through the search
# unit, so it links the windows' library too.
if(TARGET app_test_search)
  target_link_libraries(app_test_search PRIVATE tarrow_forms)
endif()
