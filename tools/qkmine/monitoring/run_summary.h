// The figures of a `qkmine mine` run, and their two forms: the progress
// line and the final summary for people (stderr), and the summary object
// that --json prints for scripts (the GPU check reads attempts_per_s and
// steady_attempts_per_s against the drivers benchmark).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorl_ref/attempt.hpp"
#include "tools/qkmine/core/device_tally.h"
#include "tools/qkmine/monitoring/rate_history.h"
#include "tools/qkmine/monitoring/telemetry.h"

namespace qkmine {


// What a GPU runs: the library's build and --ctas-per-sm (0: not set).
struct DeviceBuild {
  std::string build;
  int ctas_per_sm = 0;
};

struct DeviceFigures {
  std::string name;  // "gpu:N" or "cpu"
  std::optional<DeviceBuild> runs;  // GPUs only
  int64_t attempts = 0, shares = 0, rejected = 0;
  double attempts_per_s = 0;
  // After the device's first batch (its warm-up: kernel loading, first
  // launches); its plain rate when it ran a single batch.
  double steady_attempts_per_s = 0;
  Health health = Health::kMining;
  std::string error;  // why it failed or hung
  // While mining: attempts/s over the last 10 s, 60 s and 15 min, and what
  // the GPU reports of itself (when NVML is there).
  std::optional<std::array<double, 3>> window_rates;
  std::optional<GpuTelemetry> telemetry;
  // With --temp-limit: paused now for its temperature, and how often it was.
  bool paused = false;
  uint64_t thermal_pauses = 0;
};

// One pool of a `qkmine mine --pool` run: its connection and how the
// shares sent to it ended.
struct PoolFigures {
  std::string url;
  bool connected = false;
  std::optional<uint32_t> extranonce;  // of the newest session
  uint64_t accepted = 0, rejected = 0, dropped = 0;
  std::map<int, uint64_t> rejected_by_code;
};

// The pools of a run, in --pool order, and the job it mines.
struct PoolRun {
  std::vector<PoolFigures> pools;
  std::string job_id;  // the pool's id of the newest job; "" while none came
  // That job's mode, dims and target (64 hex digits), for the run's figures.
  int mode = 0;
  quorl::ref::Dims dims{};
  std::string target;
};

struct RunFigures {
  int mode = 0;  // enum QvMode
  quorl::ref::Dims dims{};
  double seconds = 0;    // of mining: the checks after it are not counted
  std::string ended_by;  // see MineRun::ended_by
  std::vector<DeviceFigures> devices;
  std::optional<std::array<double, 3>> window_rates;  // the total's, while mining
  uint64_t job_id = 0;
  std::string target;  // 64 hex digits
  std::optional<PoolRun> pool;  // with --pool
  uint64_t unwritten = 0;       // records not written: stdout was closed
  std::optional<unsigned> temp_limit_c;  // --temp-limit: the devices' pauses are shown
  std::vector<RatePoint> rate_history;   // while mining: the total rate over the last hour, and now
};

// The widest progress line, so that it fits a terminal beside its time.
constexpr size_t kProgressColumns = 100;

// "h100tma, 2 CTAs/SM" ("1 CTA/SM"), or the build alone when --ctas-per-sm
// is not set.
std::string runs_text(const DeviceBuild& runs);

// While mining, one line of at most kProgressColumns: "mining: 812.40/809.95/
// 805.10 attempts/s, 2.31 TOPS, 3 shares, 1000 attempts in 12.0 s" (the
// total over 10 s/60 s/15 min; TOPS on GPUs only), then stopped devices, the
// pools and unwritten records. When that is too wide the 60 s and 15 min
// rates go first, then the time, TOPS, rejected hits, the pools' rejected
// and dropped shares and the attempts. At the end ("done: ...") the same line over the whole run, then
// one line per device (its build, rate, shares and telemetry; why it stopped) and
// per pool. Each line ends in '\n'; details beyond them are in the summary
// JSON and the monitoring endpoint.
std::string progress_text(const RunFigures& run, bool final);

// Shares as a percentage of the hits checked (shares and rejected hits);
// nullopt before any.
std::optional<double> acceptance_percent(int64_t shares, int64_t rejected);

// One line per device, for the log every --device-lines seconds:
// "mining: gpu:0: 812.40 attempts/s, 12 shares, 1 rejected (92.3 % accepted), 71 C, 350 W, fan 64 %, ..."
// (the 10 s rate; the hits the host verifier checked).
std::string device_lines_text(const RunFigures& run);

// One line of JSON, without the newline.
std::string summary_json(const RunFigures& run);

}  // namespace qkmine
