# lathe_add_display_test(NAME <name> COMMAND <command> [<arg>...])
# Adds a CTest test that runs <command> on a private Xvfb display through
# scripts/with-display (see its top for how it picks a display), locked against
# other display tests of the same run with RESOURCE_LOCK "display". Without
# Xvfb the test fails; it is never skipped.
function(lathe_add_display_test)
  cmake_parse_arguments(T "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-display ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK display)
endfunction()
