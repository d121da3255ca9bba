// Builds the GPU at hand can run besides its own and fallback, so their
// kernels execute on the machines we can borrow: sm89 through its compute_89
// PTX, which the driver compiles for any newer device, and sm120a on Hopper
// when the library was configured with QK_SM120A_ON_SM90 (the GPU check's
// build compiles it for sm_90 too). Either only when compiled at all.
#pragma once

#include <string>

#include "tests/support/device_builds.h"
#include "tests/support/tier_builds.h"

#ifndef QK_SM120A_ON_SM90
#define QK_SM120A_ON_SM90 0
#endif

namespace quorl::test {

// Why device 0 cannot borrow `build`; empty when it can.
inline std::string why_not_borrowed_here(const char* build) {
  return why_not_borrowed(build, device_cc(), QK_SM120A_ON_SM90, compiled_builds());
}

// Whether sm120a's kernels run on device 0; otherwise says why.
inline bool sm120a_runs_here(std::string* why) {
  *why = why_not_borrowed_here("sm120a");
  return why->empty();
}

// The builds the search tests run the label-driven GEMM on (search_builds).
inline std::vector<BuildName> search_builds_here() {
  return search_builds(device_cc(), selected_builds(), compiled_builds(), QK_SM120A_ON_SM90);
}

}  // namespace quorl::test
