// --power-limit through the stand-in NVML (fake_nvml.cpp): set for the run
// where the GPU allows it, put back when the run ends, and a clear line,
// mining going on, where it does not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cli/fake_nvml_controls.h"
#include "tests/cli/qkmine_run.h"
#include "tools/qkmine/monitoring/nvml_telemetry.h"
#include "tools/qkmine/run/power_limit.h"

namespace {

using namespace qkmine;
using quorl::test::FakeNvml;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(QkminePowerLimit, SetForTheRunAndPutBackOrToldWhyNot) {
  FakeNvml fake;
  ASSERT_NE(fake.library, nullptr) << ::dlerror();
  std::string why;
  const std::unique_ptr<Nvml> nvml =
      open_nvml({{0, "00000000:01:00.0"}, {1, "00000000:02:00.0"}, {2, "00000000:09:00.0"}}, &why, FAKE_NVML);
  ASSERT_NE(nvml, nullptr) << why;
  const std::vector<PowerTarget> first = {{0, "gpu:0", "00000000:01:00.0"}};
  const struct {
    const char* what;
    std::vector<PowerTarget> gpus;
    unsigned watts;
    bool denied;
    unsigned during_mw;  // the first GPU's limit while the run lasts
    std::string at_start, at_end;
  } cases[] = {
      {"allowed", first, 250, false, 250000,
       "qkmine mine: gpu:0: --power-limit 250 W: set (it was 350 W, and is put back when the run ends)\n",
       "qkmine mine: gpu:0: power limit put back to 350 W\n"},
      {"no permission", first, 250, true, 350000,
       "qkmine mine: gpu:0: --power-limit 250 W: setting it needs root (NVML: stand-in error); mining goes on at its "
       "350 W. Run qkmine as root, or set the limit beforehand: sudo nvidia-smi -i 00000000:01:00.0 -pl 250\n",
       ""},
      {"out of range", first, 50, false, 350000,
       "gpu:0: --power-limit 50 W: outside the 100 W to 450 W it accepts; it keeps 350 W\n", ""},
      {"already so", first, 350, false, 350000, "gpu:0: --power-limit 350 W: already its limit\n", ""},
      {"not supported", {{1, "gpu:1", "00000000:02:00.0"}}, 250, false, 350000,
       "gpu:1: --power-limit 250 W: its power limit cannot be read (stand-in error); it keeps its own\n", ""},
      {"unknown to NVML", {{2, "gpu:2", "00000000:09:00.0"}}, 250, false, 350000,
       "gpu:2: --power-limit 250 W: its power limit cannot be read (NVML does not know this GPU)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.deny(c.denied);
    std::vector<std::string> said;
    {
      PowerLimits limits(nvml.get(), "", c.gpus, c.watts, [&](const std::string& l) { said.push_back(l); });
      EXPECT_EQ(fake.limit_mw(), c.during_mw);
      EXPECT_NE(joined(said).find(c.at_start), std::string::npos) << joined(said);
      said.clear();
    }
    EXPECT_EQ(fake.limit_mw(), 350000u) << "not put back";
    EXPECT_EQ(joined(said), c.at_end);
  }
}

TEST(QkminePowerLimit, WithoutNvmlEveryGpuKeepsItsLimit) {
  std::vector<std::string> said;
  { PowerLimits limits(nullptr, "cannot load libnvidia-ml.so.1", {{0, "gpu:0", "0"}}, 250, [&](const std::string& l) { said.push_back(l); }); }
  EXPECT_EQ(joined(said),
            "qkmine mine: --power-limit: NVML cannot be used (cannot load libnvidia-ml.so.1); every GPU keeps its "
            "power limit\n");
}

TEST(QkminePowerLimit, TheCommandLine) {
  const struct {
    std::string args;
    int exit_code;
    std::string says;
  } cases[] = {
      {"--power-limit 0", 2, "--power-limit"},
      {"--power-limit 250W", 2, "--power-limit"},
      {"--power-limit 250", 0, "--power-limit applies to GPUs; the CPU run ignores it"},
  };
  for (const auto& c : cases) {
    const auto r = quorl::test::qkmine("mine --devices cpu --m 128 --n 256 --k 256 --difficulty 4 --attempts 2 " + c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

}  // namespace
