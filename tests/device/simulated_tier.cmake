# The device tier on simulated GPUs (label sim): each build the simulator
# runs on the part it was made for, fallback on an A100, sm89 on an RTX 4090,
# h100tma (TMA, wgmma, mbarriers, dependent launches) on an H100 and sm120a
# (its persistent schedule, 1 and 3 CTAs in children) on an RTX 5090, at the
# small shapes the simulator runs within budget.
foreach(run IN ITEMS a100:fallback rtx4090:sm89 h100:h100tma rtx5090:sm120a)
  string(REPLACE ":" ";" run "${run}")
  list(GET run 0 model)
  list(GET run 1 build)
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
add_test(NAME sim_a100.DeviceNoise.StagedInSharedMemory
         COMMAND quorl_device_tests --gtest_filter=DeviceNoise.*)
set_tests_properties(sim_a100.DeviceNoise.StagedInSharedMemory PROPERTIES LABELS sim TIMEOUT 900
  ENVIRONMENT "SMEM_NOISE=1;QK_SIM_DEVICE=a100;QK_DEVICE_TEST_BUILDS=fallback;QK_DEVICE_TEST_SMALL=1")
