# The checker scripts live beside the tests; the test programs get their
# folder at build time as well as through the environment.
if(TARGET xbase_test_xbcheck)
  target_compile_definitions(xbase_test_xbcheck PRIVATE
    XB_CHECK_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
endif()
