# Build helpers shared by every folder.

# tarrow_library(NAME DIR [QT] LIBS ...)
# A static library of every .cpp in DIR (not recursive). A folder with no
# sources yet gives an INTERFACE library, so dependants link either way.
function(tarrow_library name dir)
  cmake_parse_arguments(A "QT" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  foreach(x IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
    if(NOT A_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  endif()
endfunction()

# tarrow_test_dir(LIBS ...)
# Every test_*.cpp in the calling folder becomes its own test program,
# linked with LIBS, the test support library and gtest_main; its cases are
# registered with CTest. Every *.cmake in the folder is included after, so a
# module can add its own tools and scripted checks without touching this file.
function(tarrow_test_dir)
  cmake_parse_arguments(A "" "PREFIX" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp")
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(exe ${A_PREFIX}_${base})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${A_LIBS} tarrow_testsupport
                          GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300)
    # The environment goes on in a script of its own, run after discovery:
    # handed through PROPERTIES, a list reaches the tests as its first entry
    # only.
    set(envfile "${CMAKE_CURRENT_BINARY_DIR}/${exe}_env.cmake")
    file(WRITE "${envfile}"
      "foreach(t IN LISTS ${exe}_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"${TARROW_TEST_ENV}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${envfile}")
  endforeach()
endfunction()

# Environment of every test: offscreen Qt, the source tree for fixtures and
# Debian's own Python (the checkers use its packages).
set(TARROW_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "TARROW_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "TARROW_BINARY_DIR=${PROJECT_BINARY_DIR}"
  "TARROW_PYTHON=/usr/bin/python3"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
