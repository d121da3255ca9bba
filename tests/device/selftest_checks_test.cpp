// Device tier: qkmine selftest's checks (tools/qkmine/selftest/selftest_checks.h),
// one implementation for both, on every build the GPU runs: each exported
// call it checks against the reference model passes. Skips without a GPU.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/device_builds.h"
#include "tests/support/device_env.h"
#include "host/gpu_builds.h"
#include "host/gpu_context.h"
#include "tools/qkmine/selftest/selftest_checks.h"

namespace {

TEST(DeviceDriversSelftest, EveryCheckPassesOnEveryBuildTheGpuRuns) {
  QK_REQUIRE_GPU();
  std::string name;
  int major = 0, minor = 0;
  ASSERT_TRUE(qkmine::gpu_properties(0, name, major, minor));
  const qkmine::SearchMode mode = qkmine::search_mode_in_force();
  if (mode == qkmine::SearchMode::kSkip) GTEST_SKIP() << "SKIP_BOUND: searches report nothing";
  std::string left_out;
  for (const qkmine::BuildInfo& build : qkmine::runnable_builds(major, minor)) {
    const std::string why = quorl::test::why_not_compiled(build.name, quorl::test::compiled_builds());
    if (!why.empty()) {
      left_out += (left_out.empty() ? "" : "; ") + why;
      continue;
    }
    for (const qkmine::SelftestShape& shape : qkmine::kSelftestShapes) {
      SCOPED_TRACE(std::string(build.name) + " " + shape.text());
      for (const qkmine::CheckResult& r : qkmine::run_checks(0, build, shape, mode)) {
        EXPECT_TRUE(r.pass) << r.call << ": " << r.detail;
      }
    }
  }
  // The builds checked above asserted; one the library leaves out is said, not passed over.
  if (!left_out.empty()) GTEST_SKIP() << "not checked: " << left_out;
}

}  // namespace
