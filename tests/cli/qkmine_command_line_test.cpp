// qkmine's command line as a user meets it: --help on every command lists
// its options, --version, --config files, and the refusals CLI11's reading
// leaves to qkmine's own words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli/qkmine_run.h"

namespace {

using quorl::test::qkmine;

TEST(QkmineCommandLine, EveryCommandHasHelpListingItsOptions) {
  const struct {
    std::string command;
    std::vector<std::string> shows;  // options, and defaults
  } cases[] = {
      {"commit", {"--seed-a X", "--key HEX", "--device N|cpu", "--json"}},
      {"mine", {"--devices LIST|all|cpu", "(default: 2048)", "--watchdog SECONDS", "--api-port PORT",
                "(default: 127.0.0.1)", "--config FILE"}},
      {"verify", {"--threads T", "(default: 1)", "--prepare-seed S", "--found F"}},
      {"bench", {"--shapes MxNxK,...", "(default: 20)", "--plot FILE"}},
      {"selftest", {"--device N", "(default: 0)"}},
      {"devices", {"--json"}},
  };
  for (const auto& c : cases) {
    const auto r = qkmine(c.command + " --help", /*merge_stderr=*/false);
    EXPECT_EQ(r.exit_code, 0) << c.command;
    EXPECT_EQ(r.out.rfind("usage: qkmine " + c.command, 0), 0u) << r.out;
    for (const std::string& s : c.shows) EXPECT_NE(r.out.find(s), std::string::npos) << c.command << ": " << s;
  }
  const auto top = qkmine("--help", /*merge_stderr=*/false);
  EXPECT_EQ(top.exit_code, 0);
  for (const char* command : {"commit", "mine", "verify", "bench", "selftest", "devices"}) {
    EXPECT_NE(top.out.find(std::string("  ") + command + " "), std::string::npos) << command;
  }
  EXPECT_EQ(qkmine("help").exit_code, 0);
}

// As GPU miners and nvcc say theirs: what it is, built from what, on which
// CUDA, with which builds of the library.
TEST(QkmineCommandLine, VersionSaysWhichQkmineItsCommitCudaAndBuilds) {
  const auto r = qkmine("--version", /*merge_stderr=*/false);
  EXPECT_EQ(r.exit_code, 0);
  const std::regex says(
      "qkmine " QKMINE_VERSION "\n"
      "commit ([0-9a-f]{12}(-dirty)?|unknown)\n"
      "CUDA runtime [0-9]+\\.[0-9]+, driver (none|supports CUDA [0-9]+\\.[0-9]+)\n"
      "builds " QKMINE_BUILDS "\n");
  EXPECT_TRUE(std::regex_match(r.out, says)) << r.out;
  EXPECT_NE(std::string(QKMINE_BUILDS).find("fallback"), std::string::npos) << QKMINE_BUILDS;
}

TEST(QkmineCommandLine, RefusalsInQkminesWords) {
  const struct {
    std::string args, says;
  } cases[] = {
      {"mine --devices cpu --attempts 1 --m 128 --m 256", "qkmine mine: --m given twice"},
      {"mine --devices cpu --attempts 1 --json --json", "qkmine mine: --json given twice"},
      {"verify --found", "qkmine verify: --found needs a value"},
      {"commit --colour=red", "qkmine commit: unknown option --colour"},
      {"devices now", "qkmine devices: unexpected argument 'now'"},
      {"mine --config /nonexistent/qkmine.toml", "qkmine mine: /nonexistent/qkmine.toml was not readable"},
      {"--frobnicate", "qkmine: unknown option '--frobnicate'"},
      // strtoull would take " -1" as 2^64 - 1
      {"mine --devices cpu --attempts 1 --seed-a ' -1'", "--seed-a: takes an unsigned integer"},
  };
  for (const auto& c : cases) {
    const auto r = qkmine(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find("usage: qkmine"), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(QkmineCommandLine, AConfigFileGivesOptionsTheCommandLineOverrides) {
  const std::string path = ::testing::TempDir() + "qkmine_" + std::to_string(::getpid()) + ".toml";
  std::ofstream(path) << "[mine]\ndevices = \"cpu\"\nm = 128\nn = 256\nk = 64\nattempts = 5\nall = true\n"
                         "json = false\n";
  const auto r = qkmine("mine --config '" + path + "' --attempts 2 --json", /*merge_stderr=*/false);
  // Without --json the file's `json = false` leaves the flag off: the records alone on stdout.
  const auto off = qkmine("mine --config '" + path + "' --attempts 2", /*merge_stderr=*/false);
  std::remove(path.c_str());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"m\":128,\"n\":256,\"k\":64"), std::string::npos) << r.out;  // from the file
  EXPECT_NE(r.out.find("\"summary\":true,\"device\":\"cpu\",\"attempts\":2,"), std::string::npos) << r.out;
  // --all from the file: a record per attempt, then the summary.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_EQ(off.exit_code, 0) << off.out;
  EXPECT_EQ(std::count(off.out.begin(), off.out.end(), '\n'), 2) << off.out;
  EXPECT_EQ(off.out.find("\"summary\""), std::string::npos) << off.out;
}

// A config file is held to the command line's rules: a key nobody reads
// is a mistake the user must hear of, named by its line.
TEST(QkmineCommandLine, AConfigFileWithAStrayKeyIsRefusedNamingTheLine) {
  const struct {
    std::string text;
    std::vector<std::string> says;  // empty: accepted
  } cases[] = {
      {"[mine]\ndevices = \"cpu\"\ndifficuty = 10\n", {"line 3", "unknown key 'difficuty' in [mine]"}},
      {"seconds = 2\n[mine]\ndevices = \"cpu\"\n", {"line 1", "'seconds' is outside every section"}},
      {"# a comment first\n\n[mine]\n  verbose\n", {"line 4", "unknown key 'verbose' in [mine]"}},
      {"[mein]\ndevices = \"cpu\"\n", {"unknown section [mein]"}},
      // verify's option, not mine's
      {"[mine]\nthreads = 4\n", {"line 2", "unknown key 'threads' in [mine]"}},
      // values are held to the options' rules, each named by its line
      {"[mine]\ndevices = \"cpu\"\nm = abc\n", {"line 3", "m = abc: takes an integer from 1 to 2147483647"}},
      {"[mine]\nm = 128\ndevices = \"cpu\"\nm = 256\n", {"line 4", "'m' is set more than once in [mine]"}},
      {"[mine]\ndevices = \"cpu\"\njson = maybe\n", {"line 3", "json = maybe: takes true or false"}},
      {"[mine]\nuser = \"u\"\npool = \"stratum+tcp://127.0.0.1:1\"\npool = \"http://x:1\"\n",
       {"line 4", "pool = http://x:1: http://x:1: a pool URL starts with stratum+tcp://"}},
      // a section for another command is read by that command alone
      {"# rig 7\n[verify]\nthreads = 2\n[mine]\ndevices = \"cpu\"\nm = 128\nn = 256\nk = 64\n", {}},
  };
  const std::string path = ::testing::TempDir() + "qkmine_strict_" + std::to_string(::getpid()) + ".conf";
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    const auto r = qkmine("mine --config '" + path + "' --devices cpu --attempts 1");
    if (c.says.empty()) {
      EXPECT_EQ(r.exit_code, 0) << c.text << "\n" << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 2) << c.text << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("qkmine mine: " + path, 0), 0u) << r.out;
    for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << c.text << "\n" << r.out;
    EXPECT_NE(r.out.find("usage: qkmine mine"), std::string::npos) << r.out;
  }
  std::remove(path.c_str());
}

// Failover pools in a config file as on the command line: one line each,
// in order, other lines between them; the command line's --pool wins.
TEST(QkmineCommandLine, AConfigFileTakesSeveralPoolsInOrder) {
  const std::string path = ::testing::TempDir() + "qkmine_pools_" + std::to_string(::getpid()) + ".conf";
  // Nothing listens on ports 1 to 3 of the loopback: the run is about the list, not the pools.
  std::ofstream(path) << "[mine]\ndevices = \"cpu\"\npool = \"stratum+tcp://127.0.0.1:1\"\nuser = \"u\"\n"
                         "pool = \"stratum+tcp://127.0.0.1:2\"\nseconds = 0.5\njson = true\n";
  const struct {
    std::string more;
    std::vector<std::string> pools;  // as the summary lists them
  } cases[] = {
      {"", {"stratum+tcp://127.0.0.1:1", "stratum+tcp://127.0.0.1:2"}},
      {"--pool stratum+tcp://127.0.0.1:3", {"stratum+tcp://127.0.0.1:3"}},
  };
  const std::regex url("\"url\":\"([^\"]*)\"");
  for (const auto& c : cases) {
    const auto r = qkmine("mine --config '" + path + "' " + c.more, /*merge_stderr=*/false);
    EXPECT_EQ(r.exit_code, 0) << c.more << "\n" << r.out;
    std::vector<std::string> listed;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), url); it != std::sregex_iterator(); ++it) {
      listed.push_back((*it)[1]);
    }
    EXPECT_EQ(listed, c.pools) << c.more << "\n" << r.out;
  }
  std::remove(path.c_str());
}

// Without a GPU the shipped example mines on the CPU and says why; asking for
// GPUs there says how to choose the CPU.
TEST(QkmineCommandLine, TheShippedExampleRunsWithoutAGpu) {
  const std::string hide = "CUDA_VISIBLE_DEVICES= ";
  const std::string config = "--config '" QK_PACKAGING_DIR "/qkmine.conf.example' --m 128 --n 256 --k 64 --attempts 2";
  const auto cpu = quorl::test::qkmine_in_shell(hide + "'" QKMINE "' mine " + config);
  EXPECT_EQ(cpu.exit_code, 0) << cpu.out;
  EXPECT_NE(cpu.out.find("no CUDA device visible; mining on the CPU reference model"), std::string::npos) << cpu.out;
  const auto gpus = quorl::test::qkmine_in_shell(hide + "'" QKMINE "' mine --devices all " + config);
  EXPECT_EQ(gpus.exit_code, 3) << gpus.out;
  EXPECT_NE(gpus.out.find("--devices cpu (devices = \"cpu\" in a --config file) mines on the CPU reference model"),
            std::string::npos)
      << gpus.out;
}

TEST(QkmineCommandLine, TheShippedExampleConfigLoads) {
  const auto r = qkmine("mine --config '" QK_PACKAGING_DIR "/qkmine.conf.example' --devices cpu --m 128 --n 256 "
                        "--k 64 --attempts 2 --json",
                        /*merge_stderr=*/false);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\"summary\":true,\"device\":\"cpu\",\"attempts\":2,"), std::string::npos) << r.out;
}

}  // namespace
