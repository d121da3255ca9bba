// The builds the device tier runs on the GPU at hand: those of the device's
// own that the library compiled (QK_COMPILED_BUILDS, from CMake's QK_BUILDS)
// and the tier selected (QK_DEVICE_TEST_BUILDS). A test that needs a build
// the library leaves out skips, saying so.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/device_env.h"
#include "tests/support/tier_builds.h"

#ifndef QK_COMPILED_BUILDS
#error "QK_COMPILED_BUILDS (the library's builds, comma-separated) comes from tests/CMakeLists.txt"
#endif

namespace quorl::test {

inline const char* compiled_builds() { return QK_COMPILED_BUILDS; }

// Skips the test when the library leaves `build` out (a developer's
// configuration of fewer builds), saying so.
#define QK_REQUIRE_BUILD(build)                                                                    \
  do {                                                                                             \
    const std::string why_ = ::quorl::test::why_not_compiled(build, ::quorl::test::compiled_builds()); \
    if (!why_.empty()) GTEST_SKIP() << why_;                                                       \
  } while (0)

// The builds device 0 runs as its own (its build, then fallback from sm_80
// on), among those selected and compiled.
inline std::vector<BuildName> runnable_builds() {
  return own_builds(device_cc(), selected_builds(), compiled_builds());
}

// Whether device 0 runs a build of its own that is compiled and selected;
// otherwise says why.
inline bool builds_here(std::string* why) {
  if (!runnable_builds().empty()) return true;
  *why = "no build of compute capability " + std::to_string(device_cc()) + " is compiled (QK_BUILDS=" +
         compiled_builds() + ") and selected (QK_DEVICE_TEST_BUILDS=" + selected_builds() + ")";
  return false;
}

// Why the h100tma engines' tests skip where device 0 runs no h100tma.
inline std::string why_no_hopper_build() {
  return std::string("the h100tma engines need a Hopper GPU and the h100tma build (QK_BUILDS=") +
         compiled_builds() + ")";
}

// Skips without a GPU, and where none of its own builds is compiled and
// selected, which would leave a test that loops over them nothing to run.
#define QK_REQUIRE_GPU_BUILD()                                                                  \
  do {                                                                                          \
    QK_REQUIRE_GPU();                                                                           \
    std::string why_;                                                                           \
    if (!::quorl::test::builds_here(&why_)) GTEST_SKIP() << why_;                               \
  } while (0)

}  // namespace quorl::test
