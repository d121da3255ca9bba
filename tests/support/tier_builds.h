// Which builds a device test runs, decided from lists of build names alone:
// the builds compiled into the library (CMake's QK_BUILDS; a developer may
// compile one), those the tier selects (QK_DEVICE_TEST_BUILDS) and the
// device's compute capability. Pure, so a table of cases pins it down; the
// device tier asks through device_builds.h and borrowed_builds.h.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "quorl_kernel.h"

namespace quorl::test {

struct BuildName {
  const char* name;
  int variant;
};

inline constexpr BuildName kBuildNames[] = {{"sm89", QK_VARIANT_SM89},
                                            {"sm120a", QK_VARIANT_SM120A},
                                            {"h100tma", QK_VARIANT_H100TMA},
                                            {"fallback", QK_VARIANT_FALLBACK}};

// Whether `name` is an item of `list` (items separated by ',' or ';').
inline bool listed_in(std::string_view list, std::string_view name) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find_first_of(",;", start), list.size());
    if (list.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

// Why a test that needs `build` cannot run on a library compiled with
// `compiled`; empty when it can.
inline std::string why_not_compiled(std::string_view build, std::string_view compiled) {
  if (listed_in(compiled, build)) return "";
  return std::string(build) + " is not compiled into this library (QK_BUILDS=" + std::string(compiled) + ")";
}

// The builds a device of compute capability `cc` runs as its own: the one
// the dispatcher chooses for it (8.9 sm89, 9.x h100tma, 12.x sm120a), then
// fallback from sm_80 on; kept to those `selected` (empty: all) and compiled.
inline std::vector<BuildName> own_builds(int cc, std::string_view selected, std::string_view compiled) {
  std::vector<BuildName> builds;
  for (const BuildName& b : kBuildNames) {  // fallback last
    const bool own = b.variant == QK_VARIANT_SM89      ? cc == 89
                     : b.variant == QK_VARIANT_H100TMA ? cc / 10 == 9
                     : b.variant == QK_VARIANT_SM120A  ? cc / 10 == 12
                                                       : cc >= 80;
    if (own && (selected.empty() || listed_in(selected, b.name)) && listed_in(compiled, b.name)) {
      builds.push_back(b);
    }
  }
  return builds;
}

// Why a device of compute capability `cc` cannot borrow `build`, a build
// made for another part; empty when it can. sm89 runs through its
// compute_89 PTX on any newer device; sm120a runs on Hopper only when the
// library compiled it for sm_90 too (`sm120a_on_sm90`, the GPU check's
// build). Either must be compiled at all.
inline std::string why_not_borrowed(std::string_view build, int cc, bool sm120a_on_sm90,
                                    std::string_view compiled) {
  if (build == "sm89" && cc <= 89) return "sm89 runs through its PTX only on a device newer than cc 8.9";
  if (build == "sm120a" && cc / 10 != 12 && !(cc == 90 && sm120a_on_sm90)) {
    return cc == 90 ? "sm120a runs on Hopper only in the GPU check's build (QK_SM120A_ON_SM90=ON)"
                    : "sm120a has no code for a cc " + std::to_string(cc) + " device";
  }
  return why_not_compiled(build, compiled);
}

// The builds the search tests run the label-driven GEMM on: the device's own
// but h100tma (whose engines have tests of their own), then sm120a and sm89
// where the device can borrow them.
inline std::vector<BuildName> search_builds(int cc, std::string_view selected, std::string_view compiled,
                                            bool sm120a_on_sm90) {
  std::vector<BuildName> builds;
  for (const BuildName& b : own_builds(cc, selected, compiled)) {
    if (b.variant != QK_VARIANT_H100TMA) builds.push_back(b);
  }
  for (const BuildName& b : {kBuildNames[1], kBuildNames[0]}) {  // sm120a, sm89
    const bool listed = std::any_of(builds.begin(), builds.end(),
                                    [&](const BuildName& have) { return have.variant == b.variant; });
    if (!listed && why_not_borrowed(b.name, cc, sm120a_on_sm90, compiled).empty()) builds.push_back(b);
  }
  return builds;
}

}  // namespace quorl::test
