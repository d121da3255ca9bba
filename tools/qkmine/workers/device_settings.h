// What each GPU of `qkmine mine` runs: --build and --ctas-per-sm, each a
// comma list in the order of --devices (one value alone is every device's;
// `auto` is the device's default), in a --config file under the same names
// with the same values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qkmine {

struct DeviceSettings {
  int build = -1;       // enum QkVariant; -1: the library's choice (QUORL_KERNEL_VARIANT or the device's)
  int ctas_per_sm = 0;  // the persistent grid's CTAs per multiprocessor; 0: the environment's
};

// One value of --ctas-per-sm: "auto" is 0 (the environment's), else 1 to
// QK_MAX_CTAS_PER_SM; nullopt otherwise. The rule, as messages put it
// after the option's name.
std::optional<int> ctas_per_sm_value(const std::string& text);
const std::string& ctas_per_sm_rule();

// The settings of `devices` GPUs from the texts of --build and --ctas-per-sm
// (nullopt: not given, every device `auto`). With `devices` 0 (--devices all
// before CUDA is asked) only the values are checked and `out` holds one
// entry per value given. "" or why not, naming the option.
std::string read_device_settings(const std::optional<std::string>& builds, const std::optional<std::string>& ctas,
                                 size_t devices, std::vector<DeviceSettings>& out);

}  // namespace qkmine
