// Per-device settings of `qkmine mine`: --build and --ctas-per-sm as lists in
// the order of --devices, from the command line or a config file, their
// refusals, and what each stand-in GPU's context was asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "quorl_kernel.h"
#include "quorl_verify.h"
#include "tests/cli/fake_kernel.h"
#include "tests/cli/qkmine_run.h"
#include "tests/cli/stand_in_mining.h"
#include "tools/qkmine/core/device_settings.h"

namespace {

using qkmine::DeviceSettings;
using quorl::test::qkmine;

constexpr int kAuto = -1;

TEST(QkmineDeviceSettings, ListsFollowTheDeviceOrder) {
  const struct {
    const char* builds;  // null: not given
    const char* ctas;
    size_t devices;  // 0: --devices all, before CUDA is asked
    std::vector<DeviceSettings> expected;
  } cases[] = {
      {nullptr, nullptr, 2, {{kAuto, 0}, {kAuto, 0}}},
      {"auto,h100tma", "auto,2", 2, {{kAuto, 0}, {QK_VARIANT_H100TMA, 2}}},
      {"sm120a", "3", 3, {{QK_VARIANT_SM120A, 3}, {QK_VARIANT_SM120A, 3}, {QK_VARIANT_SM120A, 3}}},  // one for all
      {"sm89,fallback", nullptr, 2, {{QK_VARIANT_SM89, 0}, {QK_VARIANT_FALLBACK, 0}}},
      {"fallback,h100tma", "auto,32", 2, {{QK_VARIANT_FALLBACK, 0}, {QK_VARIANT_H100TMA, 32}}},
      {nullptr, "0x2", 1, {{kAuto, 2}}},  // qkmine's integers take 0x-hex
      {"auto,h100tma,sm89", "1,2,auto", 0, {{kAuto, 1}, {QK_VARIANT_H100TMA, 2}, {QK_VARIANT_SM89, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<DeviceSettings> got;
    const auto opt = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    const std::string why = qkmine::read_device_settings(opt(c.builds), opt(c.ctas), c.devices, got);
    const std::string label = std::string(c.builds ? c.builds : "-") + " / " + (c.ctas ? c.ctas : "-");
    ASSERT_EQ(why, "") << label;
    ASSERT_EQ(got.size(), c.expected.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].build, c.expected[i].build) << label << " device " << i;
      EXPECT_EQ(got[i].ctas_per_sm, c.expected[i].ctas_per_sm) << label << " device " << i;
    }
  }
}

TEST(QkmineDeviceSettings, RefusalsNameTheOptionAndTheRule) {
  const struct {
    const char* builds;
    const char* ctas;
    size_t devices;
    const char* says;
  } cases[] = {
      {"sm75", nullptr, 1, "--build: 'sm75' is not a build (auto, sm89, sm120a, h100tma, fallback)"},
      {"H100TMA", nullptr, 1, "--build: 'H100TMA' is not a build"},
      {"auto,,h100tma", nullptr, 3, "--build: '' is not a build"},
      {"auto,h100tma,sm89", nullptr, 2, "--build: 3 values for 2 devices"},
      {"auto,h100tma", nullptr, 3, "--build: 2 values for 3 devices"},
      {nullptr, "1,2", 1, "--ctas-per-sm: 2 values for 1 device;"},
      {nullptr, "0", 1, "--ctas-per-sm: '0' takes auto or an integer from 1 to 32"},
      {nullptr, "33", 1, "--ctas-per-sm: '33' takes auto"},
      {nullptr, "-1", 1, "--ctas-per-sm: '-1' takes auto"},
      {nullptr, "two", 1, "--ctas-per-sm: 'two' takes auto"},
      {nullptr, "2,", 2, "--ctas-per-sm: '' takes auto"},
      {"h100tma,sm89", "auto,2", 2, "--ctas-per-sm: 2 for the sm89 build, which has no persistent grid"},
      {"fallback", "1", 3, "--ctas-per-sm: 1 for the fallback build, which has no persistent grid"},
      // Before the devices are known the pairs are checked all the same.
      {"h100tma,fallback", "2", 0, "--ctas-per-sm: 2 for the fallback build"},
  };
  for (const auto& c : cases) {
    std::vector<DeviceSettings> got;
    const auto opt = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    const std::string why = qkmine::read_device_settings(opt(c.builds), opt(c.ctas), c.devices, got);
    EXPECT_EQ(why.rfind(c.says, 0), 0u) << (c.builds ? c.builds : "-") << " / " << (c.ctas ? c.ctas : "-")
                                        << ": " << why;
  }
}

// With --devices all the count is every visible GPU's, and a list that does
// not fit says so; the values themselves are refused without that note.
TEST(QkmineDeviceSettings, AllVisibleGpusAreNamedInACountThatDoesNotFit) {
  std::vector<DeviceSettings> got;
  EXPECT_EQ(qkmine::read_device_settings(std::nullopt, "1,2,3", 2, got, /*all_visible=*/true),
            "--ctas-per-sm: 3 values for 2 devices; give one for every device or one per device, in the order of "
            "--devices (--devices all: 2 visible)");
  EXPECT_EQ(qkmine::read_device_settings(std::nullopt, "1,x", 2, got, /*all_visible=*/true),
            "--ctas-per-sm: 'x' takes auto or an integer from 1 to 32");
  EXPECT_EQ(qkmine::read_device_settings(std::nullopt, "1,2", 2, got, /*all_visible=*/true), "");
  EXPECT_EQ(got.size(), 2u);
}

// The refusals reach the user as every usage error does (exit 2, the usage),
// from the command line or a config file, before a missing GPU is reported.
TEST(QkmineDeviceSettings, TheCommandLineAndConfigFileRefuseTheSameWay) {
  const struct {
    std::string args, config, says;  // config: the [mine] section's lines, if any
  } cases[] = {
      {"--devices cpu --build h100tma", "", "--build applies to GPUs; --devices cpu runs the reference model"},
      {"--devices cpu --ctas-per-sm 2", "", "--ctas-per-sm applies to GPUs"},
      {"--devices 0,1 --build auto,h100tma,sm89", "", "--build: 3 values for 2 devices"},
      {"--devices 0 --build sm75", "", "--build: 'sm75' is not a build (auto, sm89, sm120a, h100tma, fallback)"},
      {"--devices 0,1 --build fallback --ctas-per-sm auto,2", "", "--ctas-per-sm: 2 for the fallback build"},
      {"", "devices = \"0,1\"\nbuild = \"auto,sm75\"\n", "--build: 'sm75' is not a build"},
      {"", "devices = \"0,1\"\nctas-per-sm = \"1,2,3\"\n", "--ctas-per-sm: 3 values for 2 devices"},
      {"", "devices = \"cpu\"\nbuild = \"auto\"\n", "--build applies to GPUs"},
      {"--devices 0", "ctas-per-sm = \"64\"\n", "--ctas-per-sm: '64' takes auto or an integer from 1 to 32"},
  };
  const std::string path = ::testing::TempDir() + "qkmine_per_device_" + std::to_string(::getpid()) + ".conf";
  for (const auto& c : cases) {
    std::string args = "mine --attempts 1 " + c.args;
    if (!c.config.empty()) {
      std::ofstream(path) << "[mine]\n" << c.config;
      args += " --config '" + path + "'";
    }
    const auto r = qkmine(args);
    EXPECT_EQ(r.exit_code, 2) << args << "\n" << c.config << r.out;
    EXPECT_NE(r.out.find("qkmine mine: " + c.says), std::string::npos) << args << "\n" << c.config << r.out;
    EXPECT_NE(r.out.find("usage: qkmine mine"), std::string::npos) << args << "\n" << r.out;
  }
  std::remove(path.c_str());
  // Without --devices the settings ask for GPUs, which this machine may lack.
  const auto r = qkmine("mine --attempts 1 --m 128 --n 256 --k 256 --build fallback");
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.out;
  EXPECT_EQ(r.out.find("mining on the CPU reference model"), std::string::npos) << r.out;
}

// Each stand-in GPU's context is made on the build its entry names and
// given its CTAs per SM; what each runs is in the summary, and every record
// still verifies.
TEST(QkmineDeviceSettings, EachGpuGetsItsOwnBuildAndCtas) {
  quorl::test::fake_kernel_reset();
  quorl::test::fake_kernel_offer_builds({QK_VARIANT_FALLBACK, QK_VARIANT_H100TMA});
  quorl::test::Mining mining = quorl::test::small_job(QV_MODE_FULL, 4, /*all=*/true);
  mining.job.dims.k = 2048;  // h100tma's fused engine reports the standard messages from k = 2048 on
  quorl::test::StandIn s;
  s.gpus = 2;
  s.settings = {{kAuto, 0}, {QK_VARIANT_H100TMA, 2}};
  const quorl::test::Mined m = quorl::test::mine(mining, s);
  EXPECT_EQ(m.exit_status, 0);
  const std::vector<quorl::test::FakeContext> contexts = quorl::test::fake_kernel_contexts();
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts[0].device, 0);
  EXPECT_EQ(contexts[0].build, QK_VARIANT_FALLBACK);  // the stand-in library's own choice
  EXPECT_EQ(contexts[0].ctas_per_sm, 0);
  EXPECT_EQ(contexts[1].device, 1);
  EXPECT_EQ(contexts[1].build, QK_VARIANT_H100TMA);
  EXPECT_EQ(contexts[1].ctas_per_sm, 2);
  ASSERT_EQ(m.records.size(), 4u);
  for (const std::string& r : m.records) quorl::test::expect_verifies(r);
  EXPECT_NE(m.summary.find("{\"device\":\"gpu:0\",") , std::string::npos) << m.summary;
  EXPECT_NE(m.summary.find("\"build\":\"fallback\""), std::string::npos) << m.summary;
  EXPECT_NE(m.summary.find("\"build\":\"h100tma\",\"ctas_per_sm\":2"), std::string::npos) << m.summary;
  EXPECT_EQ(m.summary.find("\"build\":\"fallback\",\"ctas_per_sm\""), std::string::npos) << m.summary;
  quorl::test::fake_kernel_reset();
}

// A build the library does not hold fails to open, naming the build.
TEST(QkmineDeviceSettings, ABuildTheLibraryDoesNotHoldFailsToOpen) {
  quorl::test::fake_kernel_reset();
  const quorl::test::Mining mining = quorl::test::small_job(QV_MODE_FULL, 1, /*all=*/false);
  qkmine::GpuMiner miner(mining.job, 1, 0, {QK_VARIANT_SM120A, 0});
  const qkmine::OpenResult opened = miner.open();
  EXPECT_EQ(opened.kind, qkmine::OpenResult::Kind::kFailed);
  EXPECT_EQ(opened.why, "cannot create a context for 128x256x256 on GPU 1 (build sm120a)");
}

// CTAs per SM on a GPU whose `auto` build turns out to have no persistent
// grid: the run's usage error, named for the device and its build.
TEST(QkmineDeviceSettings, CtasOnAnAutoBuildWithoutTheGridAreRefusedAtOpen) {
  quorl::test::fake_kernel_reset();
  const quorl::test::Mining mining = quorl::test::small_job(QV_MODE_FULL, 1, /*all=*/false);
  qkmine::GpuMiner miner(mining.job, 3, 0, {kAuto, 2});
  const qkmine::OpenResult opened = miner.open();
  EXPECT_EQ(opened.kind, qkmine::OpenResult::Kind::kRefused);
  EXPECT_EQ(opened.why, "--ctas-per-sm: GPU 3 runs the fallback build, which has no persistent grid "
                        "(sm120a and h100tma have one)");
}

}  // namespace
