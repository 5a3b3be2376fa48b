# Independent check of the compound index files with index_dump (Debian's
# libdbd-xbase-perl): a sample program writes tables, the script compares.
add_executable(xbase_cdx_sample ${CMAKE_CURRENT_SOURCE_DIR}/cdx_sample.cpp)
target_link_libraries(xbase_cdx_sample PRIVATE tarrow_xbase)
add_test(NAME xbase_cdx_index_dump
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cdx_dump_check.py
          $<TARGET_FILE:xbase_cdx_sample> ${CMAKE_CURRENT_BINARY_DIR}/cdx_dump)
set_tests_properties(xbase_cdx_index_dump PROPERTIES TIMEOUT 600 ENVIRONMENT "${TARROW_TEST_ENV}")
