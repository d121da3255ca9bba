#include "tools/qkmine/run/power_limit.h"

#include "tools/qkmine/monitoring/run_log.h"

namespace qkmine {
namespace {

std::string watts(unsigned milliwatts) { return std::to_string((milliwatts + 500) / 1000) + " W"; }

}  // namespace

PowerLimits::PowerLimits(PowerControl* control, const std::string& no_control, const std::vector<PowerTarget>& gpus,
                         unsigned watts, Say say)
    : control_(control), say_(say ? std::move(say) : Say([](const std::string& line) { log_text(line + "\n"); })) {
  if (control_ == nullptr) {
    say_("qkmine mine: --power-limit: NVML cannot be used (" + no_control + "); every GPU keeps its power limit");
    return;
  }
  // Held throughout, so an abrupt exit meanwhile puts back every limit set.
  const std::lock_guard<std::mutex> hold(lock_);
  for (const PowerTarget& gpu : gpus) set(gpu, watts);
}

void PowerLimits::set(const PowerTarget& gpu, unsigned w) {
  const std::string head = "qkmine mine: " + gpu.name + ": --power-limit " + std::to_string(w) + " W: ";
  PowerRange range;
  if (const PowerStatus read = control_->read_power(gpu.gpu, range); !read.ok()) {
    say_(head + "its power limit cannot be read (" + read.why + "); it keeps its own");
    return;
  }
  const unsigned wanted_mw = w * 1000;
  if (wanted_mw < range.least_mw || wanted_mw > range.most_mw) {
    say_(head + "outside the " + watts(range.least_mw) + " to " + watts(range.most_mw) +
         " it accepts; it keeps " + watts(range.limit_mw));
    return;
  }
  if (wanted_mw == range.limit_mw) {
    say_(head + "already its limit");
    return;
  }
  const PowerStatus status = control_->set_power_limit(gpu.gpu, wanted_mw);
  if (status.code == PowerStatus::Code::kNoPermission) {
    say_(head + "setting it needs root (NVML: " + status.why + "); mining goes on at its " + watts(range.limit_mw) +
         ". Run qkmine as root, or set the limit beforehand: sudo nvidia-smi -i " + gpu.bus_id + " -pl " +
         std::to_string(w));
    return;
  }
  if (!status.ok()) {
    say_(head + "not set (NVML: " + status.why + "); mining goes on at its " + watts(range.limit_mw));
    return;
  }
  changed_.push_back({gpu, range.limit_mw});
  say_(head + "set (it was " + watts(range.limit_mw) + ", and is put back when the run ends)");
}

PowerLimits::~PowerLimits() { put_back(); }

void PowerLimits::put_back() {
  const std::lock_guard<std::mutex> hold(lock_);
  for (const Changed& c : changed_) {
    const PowerStatus status = control_->set_power_limit(c.gpu.gpu, c.previous_mw);
    say_("qkmine mine: " + c.gpu.name + ": power limit " +
         (status.ok() ? "put back to " + watts(c.previous_mw)
                      : "could not be put back to " + watts(c.previous_mw) + " (NVML: " + status.why +
                            "); sudo nvidia-smi -i " + c.gpu.bus_id + " -pl " +
                            std::to_string((c.previous_mw + 500) / 1000) + " does"));
  }
  changed_.clear();
}

}  // namespace qkmine
