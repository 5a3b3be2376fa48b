# The program with test reports, driven by test_startup's two-process cases.
add_executable(tarrow_startup_probe ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe.cpp)
target_link_libraries(tarrow_startup_probe PRIVATE tarrow_forms)
if(TARGET forms_test_startup)
  add_dependencies(forms_test_startup tarrow_startup_probe)
  target_compile_definitions(forms_test_startup PRIVATE
    TARROW_STARTUP_PROBE="$<TARGET_FILE:tarrow_startup_probe>")
endif()
