// What the device threads of one `qkmine mine` run share: the attempt
// budget and the stop (--attempts, --seconds, --shares, Ctrl-C, a hung device), the
// job source, per-device tallies and health, the queue of outcomes waiting
// for the host's check, the record sink, and the progress and summary.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/qkmine/core/device_run.h"
#include "tools/qkmine/core/device_tally.h"
#include "tools/qkmine/core/job.h"
#include "tools/qkmine/core/record_sink.h"
#include "tools/qkmine/core/work.h"
#include "tools/qkmine/monitoring/rate_history.h"
#include "tools/qkmine/monitoring/rate_window.h"
#include "tools/qkmine/run/temperature_limit.h"
#include "tools/qkmine/monitoring/run_summary.h"
#include "tools/qkmine/run/verify_queue.h"

namespace qkmine {

class MineRun : public DeviceRun {
 public:
  struct Setup {
    std::unique_ptr<JobSource> jobs;      // null: the given job (FixedJob)
    std::unique_ptr<RecordSink> records;  // null: one JSON line per record on `out`
    VerifyQueue::Confirm confirm;         // null: the host verifier (confirm_outcome)
    // What device i reports of itself (null, or nullopt: nothing).
    std::function<std::optional<GpuTelemetry>(size_t device)> telemetry;
    // Where the jobs come from when a pool hands them out (null: no pool).
    std::function<PoolRun()> pool;
    // What each GPU runs, in device order (empty on the CPU).
    std::vector<DeviceBuild> builds;
  };
  // `job` is mined unless setup.jobs says otherwise; `options` sets the
  // limits and output; the summary (with --json) and by default the records
  // go to `out`.
  MineRun(const Job& job, const RunOptions& options, const std::vector<std::string>& device_names,
          FILE* out = stdout, Setup setup = {});
  ~MineRun();

  // What the device threads call (DeviceRun).
  Work claim(int64_t want) override;
  Work claim(int64_t want, size_t device) override;
  void give_back(const Work& work) override;
  uint64_t prepare_seed(const Job& job, size_t device) override { return jobs_->prepare_seed(job, device); }
  const RunOptions& options() const override { return options_; }
  DeviceTally& tally(size_t device) override { return *tallies_[device]; }
  void count_attempts(size_t device, int64_t n) override;
  void hand_over(Outcome outcome) override;
  void fail(size_t device, const std::string& why) override;

  bool over() const;
  void stop() { stop_.store(true); }

  // Ends the mining clock (rates are over mining time), then settles every
  // outcome still waiting for its check.
  void finish();
  // Outcomes handed over and not yet checked.
  size_t waiting() const { return checks_.waiting(); }
  // Samples every device's count for the rate windows (about once a
  // second is kept), and now and then reads their telemetry, which
  // --temp-limit acts on.
  void sample();
  void read_telemetry();
  // The figures of the moment, with the rates over the windows and the
  // telemetry (for the progress line and monitoring); any thread.
  RunFigures status() const;
  // The progress line (stderr), or the final summary (stderr, or stdout as
  // one JSON object with --json).
  void report(bool final);
  // The per-device lines (device_lines_text) to the log.
  void report_devices();
  double elapsed() const;
  // Why the run ended: "attempts", "seconds", "shares", "interrupt",
  // "failure" (no device left), "watchdog" or "output" (stdout closed).
  std::string ended_by() const;
  // Records (or the --json summary) that could not be written: stdout was
  // closed. The first stops the run.
  uint64_t unwritten() const { return unwritten_.load(); }

 private:
  void settle(const Outcome& outcome, const std::string& verdict);
  void lost_record();
  RunFigures figures() const;
  double since_start() const;

  const Job job_;  // the one the summary names
  const RunOptions options_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<int64_t> end_ns_{0};  // since start_, once finish() ran
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};  // the sink was told
  std::atomic<uint64_t> unwritten_{0};
  std::atomic<int64_t> shares_recorded_{0};  // towards --shares
  std::mutex claim_lock_;
  int64_t claimed_ = 0;
  std::vector<std::unique_ptr<DeviceTally>> tallies_;
  FILE* out_;
  std::unique_ptr<JobSource> jobs_;
  std::unique_ptr<RecordSink> records_;
  std::function<std::optional<GpuTelemetry>(size_t)> read_telemetry_;
  std::function<PoolRun()> pool_;
  const std::vector<DeviceBuild> builds_;
  mutable std::mutex status_lock_;  // guards the windows and the telemetry
  std::vector<RateWindow> windows_;
  RateWindow total_window_;
  RateHistory history_;
  std::vector<std::optional<GpuTelemetry>> telemetry_;
  TemperatureLimit temperature_;
  VerifyQueue checks_;  // after everything its worker touches, so it stops first
};

}  // namespace qkmine
