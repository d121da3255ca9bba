// qkmine's GPU commands as a user runs them on a machine without a GPU:
// bench and selftest say so and exit 3, mine falls back to the CPU only when
// no device was named, and bad options exit 2 before any device is touched.
#include <gtest/gtest.h>

#include <string>

#include "tools/qkmine/workers/cuda_presence.h"
#include "tools/qkmine/core/devices.h"
#include "tests/cli/qkmine_run.h"

namespace {

using quorl::test::qkmine;

#define QK_REQUIRE_NO_GPU() \
  if (qkmine::visible_gpus() > 0) GTEST_SKIP() << "a GPU is visible"

TEST(QkmineGpuCommands, WithoutAGpuBenchSelftestAndNamedDevicesExitThree) {
  QK_REQUIRE_NO_GPU();
  const struct {
    std::string args, says;
  } cases[] = {
      {"bench", "qkmine bench: no CUDA device visible"},
      {"bench --json --shapes 128x256x2048", "qkmine bench: no CUDA device visible"},
      {"selftest", "qkmine selftest: no CUDA device visible"},
      {"devices", "qkmine devices: no CUDA device visible"},
      {"devices --json", "qkmine devices: no CUDA device visible"},
      {"tune --write-config /nonexistent/qkmine.conf", "qkmine tune: no CUDA device visible"},
      {"mine --devices all --attempts 1", "qkmine mine: no CUDA device visible"},
      {"mine --devices 0 --attempts 1", "qkmine mine: no CUDA device visible"},
  };
  // Whatever this machine lacks, the reason comes from what was found, never
  // from the runtime's advice to upgrade a driver.
  const std::string why = qkmine::no_device_reason(qkmine::probe_cuda());
  ASSERT_FALSE(why.empty());
  for (const auto& c : cases) {
    const auto r = qkmine(c.args);
    EXPECT_EQ(r.exit_code, 3) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(why), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.find("insufficient"), std::string::npos) << c.args << "\n" << r.out;
  }
  const auto listed = qkmine("devices --json", /*merge_stderr=*/false);
  EXPECT_EQ(listed.out, "{\"devices\":[]}\n");
}

TEST(QkmineGpuCommands, NoDeviceIsExplainedByWhatTheMachineHas) {
  using qkmine::CudaPresence;
  const struct {
    const char* what;
    CudaPresence found;
    std::string says;  // "" when a device is visible
  } cases[] = {
      {"a bare machine", {false, false, 13000, 0, 0, "CUDA driver version is insufficient for CUDA runtime version"},
       "no NVIDIA GPU and no CUDA driver on this machine"},
      {"a container with the driver's library but no GPU", {true, false, 13000, 12020, 0, "no CUDA-capable device"},
       "no NVIDIA GPU on this machine (no /dev/nvidia0; the CUDA driver library is installed)"},
      {"a GPU without the driver's library", {false, true, 13000, 0, 0, "CUDA driver version is insufficient"},
       "the driver's CUDA library (libcuda.so.1) is not installed"},
      {"an old driver", {true, true, 13000, 12020, 0, "CUDA driver version is insufficient"},
       "the NVIDIA driver supports CUDA 12.2, older than the CUDA 13.0 runtime"},
      {"a GPU CUDA cannot use", {true, true, 13000, 13000, 0, "unknown error"},
       "an NVIDIA GPU is present but CUDA reports: unknown error"},
      {"two GPUs", {true, true, 13000, 13000, 2, ""}, ""},
  };
  for (const auto& c : cases) {
    const std::string why = qkmine::no_device_reason(c.found);
    if (c.says.empty()) {
      EXPECT_EQ(why, "") << c.what;
      continue;
    }
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    // Only a driver older than the runtime is the driver's fault.
    const bool old_driver = c.found.gpu_device && c.found.driver_library && c.found.driver_version > 0 &&
                            c.found.driver_version < c.found.runtime_version;
    EXPECT_EQ(why.find("update") != std::string::npos, old_driver) << c.what << ": " << why;
  }
}

TEST(QkmineGpuCommands, WithoutAGpuMineFallsBackToTheCpuWithANotice) {
  QK_REQUIRE_NO_GPU();
  const auto r = qkmine("mine --attempts 1 --m 128 --n 256 --k 64 --all --json");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The first line, after its time.
  EXPECT_EQ(r.out.find(" qkmine: no CUDA device visible; mining on the CPU reference model\n"), r.out.find(' '))
      << r.out;
  EXPECT_NE(r.out.find("\"device\":\"cpu\""), std::string::npos) << r.out;
}

TEST(QkmineGpuCommands, BadOptionsExitTwo) {
  const struct {
    std::string args, says;
  } cases[] = {
      {"bench --reps 0", "usage: qkmine bench"},
      {"bench --shapes 100x256x64", "unsupported shape 100x256x64"},
      {"bench --shapes 8192x8192", "--shapes takes MxNxK"},
      {"bench --plot", "--plot needs a value"},
      {"bench --device -1", "usage: qkmine bench"},
      {"bench --colour red", "unknown option --colour"},
      {"bench --ctas-per-sm 0", "--ctas-per-sm takes auto or an integer from 1 to 32"},
      {"bench --ctas-per-sm 33", "--ctas-per-sm takes auto or an integer from 1 to 32"},
      {"bench --ctas-per-sm two", "--ctas-per-sm takes auto or an integer from 1 to 32"},
      {"bench --simulated h200", "--simulated takes a100, rtx4090, h100 or rtx5090"},
      {"bench --simulated h100 --device 0", "--device excludes --simulated"},
      {"bench --simulated h100 --ctas-per-sm 2", "--ctas-per-sm excludes --simulated"},
      {"tune --candidates 0,2", "--candidates takes distinct integers from 1 to 32"},
      {"tune --candidates 2,2", "--candidates takes distinct integers from 1 to 32"},
      {"tune --candidates 33", "--candidates takes distinct integers from 1 to 32"},
      {"tune --candidates auto", "--candidates takes distinct integers from 1 to 32"},
      {"tune --shape 128x256x2048,256x256x2048", "--shape takes one MxNxK"},
      {"tune --attempts 0", "--attempts takes 1 to 100000"},
      {"tune --devices cpu", "the CPU reference model has no CTAs to tune"},
      {"selftest --device x", "usage: qkmine selftest"},
      {"selftest extra", "unexpected argument 'extra'"},
      {"mine --devices 0,0", "usage: qkmine mine"},
      {"mine --devices 1x", "--devices takes a list of GPU ordinals"},
      {"mine --devices 0 --m 100", "unsupported shape"},
      {"mine --devices all --mode bonly --seed-a 1", "--seed-a belongs to --mode full"},
  };
  for (const auto& c : cases) {
    const auto r = qkmine(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
