// What each GPU of `qkmine mine` runs: --build and --ctas-per-sm, each a
// comma list in the order of --devices (one value alone is every device's;
// `auto` is the device's default), in a --config file under the same names
// with the same values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qkmine {

// The options' names, as the command line declares them, messages name
// them and `qkmine tune` writes them into a config file.
inline constexpr const char* kBuildOption = "build";
inline constexpr const char* kCtasPerSmOption = "ctas-per-sm";

struct DeviceSettings {
  int build = -1;       // enum QkVariant; -1: the library's choice (QUORL_KERNEL_VARIANT or the device's)
  int ctas_per_sm = 0;  // the persistent grid's CTAs per multiprocessor; 0: the environment's
};

// One value of --ctas-per-sm: "auto" is 0 (the environment's), else 1 to
// QK_MAX_CTAS_PER_SM; nullopt otherwise. The rule, as messages put it
// after the option's name.
std::optional<int> ctas_per_sm_value(const std::string& text);
const std::string& ctas_per_sm_rule();

// Why CTAs per SM cannot be set where `subject` ("2 for", "GPU 3 runs") the
// `build` build, which has no persistent grid: "--ctas-per-sm: 2 for the
// sm89 build, which has no persistent grid (...)".
std::string no_grid_problem(const std::string& subject, const std::string& build);

// The settings of `devices` GPUs from the texts of --build and --ctas-per-sm
// (nullopt: not given, every device `auto`). With `devices` 0 (--devices all
// and no GPU visible) only the values are checked and `out` holds one entry
// per value given. "" or why not, naming the option; with `all_visible`
// (the devices are --devices all) a count that does not fit says so.
std::string read_device_settings(const std::optional<std::string>& builds, const std::optional<std::string>& ctas,
                                 size_t devices, std::vector<DeviceSettings>& out, bool all_visible = false);

}  // namespace qkmine
