// --power-limit: each GPU's power limit is set at the start of a run and the
// previous one put back when the run ends. Mining goes on whatever NVML
// answers: a GPU whose limit cannot be set (no permission, not supported,
// out of its range) keeps its own, and a line says why and what to do.
// A run that ends at once (a hung GPU, a second Ctrl-C) puts them back first
// too, unless NVML does not answer in time (abrupt_exit.h).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/qkmine/monitoring/power_control.h"
#include "tools/qkmine/run/abrupt_exit.h"

namespace qkmine {

struct PowerTarget {
  int gpu;           // CUDA ordinal
  std::string name;  // "gpu:0"
  std::string bus_id;
};

class PowerLimits {
 public:
  using Say = std::function<void(const std::string& line)>;
  // Sets each GPU's limit to `watts` through `control` (null: NVML is not
  // there, `no_control` says why). `say` gets each log line (default: the run's log).
  PowerLimits(PowerControl* control, const std::string& no_control, const std::vector<PowerTarget>& gpus,
              unsigned watts, Say say = {});
  // Puts back every limit it changed.
  ~PowerLimits();
  // The same, at most once per limit, from any thread.
  void put_back();
  PowerLimits(const PowerLimits&) = delete;
  PowerLimits& operator=(const PowerLimits&) = delete;

 private:
  struct Changed {
    PowerTarget gpu;
    unsigned previous_mw;
  };
  void set(const PowerTarget& gpu, unsigned watts);

  PowerControl* control_;
  Say say_;
  std::mutex lock_;  // the run's end and an abrupt exit may put back at once
  std::vector<Changed> changed_;
  // Last, so it goes first: no abrupt exit reaches a half-destroyed object.
  BeforeAbruptExit on_abrupt_exit_{"put the power limits back", [this] { put_back(); }};
};

}  // namespace qkmine
