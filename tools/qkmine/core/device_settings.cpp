#include "tools/qkmine/core/device_settings.h"

#include <algorithm>

#include "host/gpu_builds.h"
#include "quorl_kernel.h"
#include "rules/variant_choice.h"
#include "tools/qkmine/core/numbers.h"

namespace qkmine {
namespace {

std::string build_names() {
  std::string names = "auto";
  for (int v = QK_VARIANT_SM89; v <= QK_VARIANT_FALLBACK; ++v) names += std::string(", ") + build_name(v);
  return names;
}

std::optional<int> build_of(const std::string& item) {
  if (item == "auto") return -1;
  for (int v = QK_VARIANT_SM89; v <= QK_VARIANT_FALLBACK; ++v) {
    if (item == build_name(v)) return v;
  }
  return std::nullopt;
}

// The values of one option, one per device; "" or why not.
template <class Parse>
std::string read_list(const char* option, const std::string& text, size_t devices, bool all_visible,
                      const std::string& rule, Parse parse, std::vector<int>& values) {
  const std::vector<std::string> items = list_items(text);
  for (const std::string& item : items) {
    const std::optional<int> v = parse(item);
    if (!v) return std::string("--") + option + ": '" + item + "' " + rule;
    values.push_back(*v);
  }
  if (devices == 0) return "";
  if (items.size() == 1) {
    values.assign(devices, values.front());
    return "";
  }
  if (items.size() != devices) {
    return std::string("--") + option + ": " + std::to_string(items.size()) + " values for " +
           std::to_string(devices) + (devices == 1 ? " device" : " devices") +
           "; give one for every device or one per device, in the order of --devices" +
           (all_visible ? " (--devices all: " + std::to_string(devices) + " visible)" : "");
  }
  return "";
}

}  // namespace

std::optional<int> ctas_per_sm_value(const std::string& text) {
  if (text == "auto") return 0;
  const std::optional<int64_t> v = parse_integer(text);
  if (!v || *v < 1 || *v > QK_MAX_CTAS_PER_SM) return std::nullopt;
  return int(*v);
}

const std::string& ctas_per_sm_rule() {
  static const std::string rule = "takes auto or an integer from 1 to " + std::to_string(QK_MAX_CTAS_PER_SM);
  return rule;
}

std::string no_grid_problem(const std::string& subject, const std::string& build) {
  return std::string("--") + kCtasPerSmOption + ": " + subject + " the " + build +
         " build, which has no persistent grid (sm120a and h100tma have one)";
}

std::string read_device_settings(const std::optional<std::string>& builds, const std::optional<std::string>& ctas,
                                 size_t devices, std::vector<DeviceSettings>& out, bool all_visible) {
  std::vector<int> build_values, ctas_values;
  std::string why = read_list(kBuildOption, builds.value_or("auto"), devices, all_visible,
                              "is not a build (" + build_names() + ")", build_of, build_values);
  if (why.empty()) {
    why = read_list(kCtasPerSmOption, ctas.value_or("auto"), devices, all_visible, ctas_per_sm_rule(),
                    ctas_per_sm_value, ctas_values);
  }
  if (!why.empty()) return why;
  // Before the devices are known a list stands for its own length only.
  auto at = [](const std::vector<int>& values, size_t i) {
    return values.size() == 1 ? std::optional<int>(values[0])
                              : i < values.size() ? std::optional<int>(values[i]) : std::nullopt;
  };
  out.clear();
  for (size_t i = 0; i < std::max({devices, build_values.size(), ctas_values.size()}); ++i) {
    const std::optional<int> build = at(build_values, i), ctas_per_sm = at(ctas_values, i);
    // A build named here must have the grid; an `auto` one is known once
    // the device's context exists (GpuMiner::open).
    if (build && ctas_per_sm && *ctas_per_sm > 0 && *build >= 0 && !quorl::has_persistent_grid(*build)) {
      return no_grid_problem(std::to_string(*ctas_per_sm) + " for", build_name(*build));
    }
    out.push_back({build.value_or(-1), ctas_per_sm.value_or(0)});
  }
  return "";
}

}  // namespace qkmine
