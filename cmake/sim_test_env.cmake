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

# The build each simulated part runs as its own (the device tier keeps each
# part to it; qkmine runs it and fallback there).
set(QK_SIM_PART_BUILD_a100 fallback)
set(QK_SIM_PART_BUILD_rtx4090 sm89)
set(QK_SIM_PART_BUILD_h100 h100tma)
set(QK_SIM_PART_BUILD_rtx5090 sm120a)

# Sets `out` to why a test needing the builds `ARGN` cannot run on this
# library ("" when every one is compiled in).
function(quorl_builds_missing out)
  set(missing)
  foreach(build IN LISTS ARGN)
    if(NOT build IN_LIST QK_BUILDS AND NOT build IN_LIST missing)
      list(APPEND missing ${build})
    endif()
  endforeach()
  set(why "")
  list(LENGTH missing count)
  if(count)
    set(verb is)
    if(count GREATER 1)
      set(verb are)
    endif()
    list(JOIN missing " and " missing)
    list(JOIN QK_BUILDS "," compiled)
    set(why "${missing} ${verb} not compiled into this library (QK_BUILDS=${compiled})")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# A test of label `label` that CTest reports as skipped, with `why` in its
# output: it stands where a test needing a left-out build would be.
function(quorl_skipped_test name label why)
  add_test(NAME ${name} COMMAND sh -c "echo 'skipped: ${why}'; exit 77")
  set_tests_properties(${name} PROPERTIES LABELS ${label} SKIP_RETURN_CODE 77)
endfunction()
