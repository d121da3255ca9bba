# Environment for tests found by gtest_discover_tests: its PROPERTIES cannot
# carry a list (ENVIRONMENT "A=1;B=2" arrives split), so a script CTest
# includes after the discovered tests sets it on the tests the discovery
# listed in `test_list` (gtest_discover_tests' TEST_LIST).
function(quorl_discovered_tests_environment test_list)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${test_list}_environment.cmake")
  list(JOIN ARGN ";" environment)
  file(WRITE "${script}"
    "if(${test_list})\n  set_tests_properties(\${${test_list}} PROPERTIES ENVIRONMENT \"${environment}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
