# The device tier on simulated GPUs (label sim): each build the simulator
# runs on the part it was made for, fallback on an A100, sm89 on an RTX 4090,
# h100tma (TMA, wgmma, mbarriers, dependent launches) on an H100 and sm120a
# (its persistent schedule, 1 and 3 CTAs in children) on an RTX 5090, at the
# small shapes the simulator runs within budget. A part whose build the
# library leaves out (QK_BUILDS of fewer builds) has one skipped test instead.
foreach(model IN ITEMS a100 rtx4090 h100 rtx5090)
  set(build ${QK_SIM_PART_BUILD_${model}})
  quorl_builds_missing(why ${build})
  if(why)
    quorl_skipped_test(sim_${model}.DeviceTier sim "the ${model} tier: ${why}")
    continue()
  endif()
  gtest_discover_tests(quorl_device_tests
    TEST_PREFIX "sim_${model}."
    TEST_LIST sim_${model}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS sim TIMEOUT 900)
  quorl_discovered_tests_environment(sim_${model}_tests
    QK_SIM_DEVICE=${model} QK_DEVICE_TEST_BUILDS=${build} QK_DEVICE_TEST_SMALL=1)
endforeach()

# The staged shared-memory noise kernel (SMEM_NOISE=1), which only the GPU
# check runs on hardware.
quorl_builds_missing(why fallback)
if(why)
  quorl_skipped_test(sim_a100.DeviceNoise.StagedInSharedMemory sim "staged noise: ${why}")
else()
  add_test(NAME sim_a100.DeviceNoise.StagedInSharedMemory
           COMMAND quorl_device_tests --gtest_filter=DeviceNoise.*)
  set_tests_properties(sim_a100.DeviceNoise.StagedInSharedMemory PROPERTIES LABELS sim TIMEOUT 900
    ENVIRONMENT "SMEM_NOISE=1;QK_SIM_DEVICE=a100;QK_DEVICE_TEST_BUILDS=fallback;QK_DEVICE_TEST_SMALL=1")
endif()

# The library's kernels whose CTAs talk to each other (the one-launch
# commitment's last-CTA count, the search's found-cell claims) and the plain
# ones around them: their CTAs on two threads give the launches of one.
if(NOT why)
  add_test(NAME sim_a100.LaunchesAlikeOnOneAndTwoThreads
           COMMAND "${CMAKE_COMMAND}" -DPROGRAM=$<TARGET_FILE:quorl_device_tests>
                   "-DFILTER=DeviceFastCalls.FullAttempts*:DeviceClaim.*" -DTHREADS=2
                   -DOUT=${CMAKE_CURRENT_BINARY_DIR}
                   -P ${CMAKE_SOURCE_DIR}/sim/tests/same_launches_on_threads.cmake)
  set_tests_properties(sim_a100.LaunchesAlikeOnOneAndTwoThreads PROPERTIES LABELS sim TIMEOUT 900
    ENVIRONMENT "QK_SIM_DEVICE=a100;QK_DEVICE_TEST_BUILDS=fallback;QK_DEVICE_TEST_SMALL=1")
endif()
