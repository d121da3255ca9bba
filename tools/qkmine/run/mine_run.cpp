#include "tools/qkmine/run/mine_run.h"

#include <algorithm>
#include <cstdio>

#include "tools/qkmine/run/interrupts.h"
#include "tools/qkmine/run/share_check.h"
#include "quorl_ref/hex.hpp"
#include "tools/qkmine/monitoring/run_log.h"

namespace qkmine {

MineRun::MineRun(const Job& job, const RunOptions& options, const std::vector<std::string>& device_names, FILE* out,
                 Setup setup)
    : job_(job),
      options_(options),
      start_(std::chrono::steady_clock::now()),
      out_(out),
      jobs_(setup.jobs ? std::move(setup.jobs) : std::make_unique<FixedJob>(job)),
      records_(setup.records ? std::move(setup.records) : std::make_unique<RecordLines>(out)),
      read_telemetry_(std::move(setup.telemetry)),
      pool_(std::move(setup.pool)),
      builds_(std::move(setup.builds)),
      windows_(device_names.size()),
      telemetry_(device_names.size()),
      temperature_(options.temp_limit_c, device_names),
      checks_(setup.confirm ? std::move(setup.confirm)
                            : VerifyQueue::Confirm([threads = check_threads()](QvRecord& r, Check c) {
                                return confirm_outcome(r, c, threads);
                              }),
              [this](const Outcome& o, const std::string& verdict) { settle(o, verdict); }) {
  for (const std::string& name : device_names) {
    tallies_.push_back(std::make_unique<DeviceTally>());
    tallies_.back()->name = name;
  }
  sample();  // the windows start at zero attempts
}

MineRun::~MineRun() { checks_.drain(); }

double MineRun::since_start() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void MineRun::sample() {
  const double now = since_start();
  std::lock_guard<std::mutex> lock(status_lock_);
  int64_t total = 0;
  for (size_t i = 0; i < tallies_.size(); ++i) {
    const int64_t attempts = tallies_[i]->attempts.load();
    windows_[i].add(now, attempts);
    total += attempts;
  }
  total_window_.add(now, total);
  history_.add(now, total);
}

void MineRun::read_telemetry() {
  std::vector<std::optional<GpuTelemetry>> latest(tallies_.size());
  for (size_t i = 0; i < latest.size(); ++i) {
    if (read_telemetry_) latest[i] = read_telemetry_(i);
    // Without a reading too: --temp-limit says once that it cannot pause the device.
    temperature_.observe(i, latest[i] ? latest[i]->temperature_c : std::nullopt);
  }
  std::lock_guard<std::mutex> lock(status_lock_);
  telemetry_ = std::move(latest);
}

RunFigures MineRun::status() const {
  RunFigures run = figures();
  const double now = since_start();
  std::lock_guard<std::mutex> lock(status_lock_);
  int64_t total = 0;
  for (size_t i = 0; i < run.devices.size(); ++i) {
    DeviceFigures& d = run.devices[i];
    d.window_rates = windows_[i].rates(now, d.attempts);
    d.telemetry = telemetry_[i];
    total += d.attempts;
  }
  run.window_rates = total_window_.rates(now, total);
  run.rate_history = history_.points();
  run.rate_history.push_back({now, run.window_rates ? (*run.window_rates)[0] : 0.0});  // and the rate of the moment
  return run;
}

double MineRun::elapsed() const {
  const int64_t end = end_ns_.load();
  if (end > 0) return double(end) * 1e-9;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool MineRun::over() const {
  if (stop_.load() || interrupt_requested()) return true;
  if (options_.seconds > 0 && elapsed() >= options_.seconds) return true;
  return false;
}

Work MineRun::claim(int64_t want) {
  if (want <= 0) return {};
  for (;;) {
    // A pool's job may take a while (the first, or the next after one the
    // devices cannot hold): wait for it in slices, so a stop still ends the
    // wait promptly.
    while (!over() && !jobs_->ready(std::chrono::milliseconds(200))) {
    }
    if (over()) return {};
    std::lock_guard<std::mutex> lock(claim_lock_);
    const int64_t count = options_.attempts < 0 ? want : std::min(want, options_.attempts - claimed_);
    if (count <= 0) return {};
    Work work = jobs_->take(count);  // may be fewer: the rest of a range given back
    claimed_ += work.count;
    if (work.count > 0) return work;
    // None: the job went away between ready() and take(); wait for the next.
  }
}

Work MineRun::claim(int64_t want, size_t device) {
  temperature_.hold(device, [this] { return over(); });
  return claim(want);
}

void MineRun::give_back(const Work& work) {
  if (work.count <= 0) return;
  {
    std::lock_guard<std::mutex> lock(claim_lock_);
    claimed_ -= work.count;
  }
  jobs_->give_back(work);
}

void MineRun::count_attempts(size_t device, int64_t n) {
  DeviceTally& t = tally(device);
  const int64_t total = t.attempts.fetch_add(n) + n;
  if (t.warm_at.load() == 0) {
    t.warm_attempts.store(total);
    t.warm_at.store(steady_now_ns());
  }
}

void MineRun::hand_over(Outcome outcome) { checks_.hand_over(std::move(outcome)); }

void MineRun::fail(size_t device, const std::string& why) {
  DeviceTally& t = tally(device);
  if (!t.settle(Health::kFailed, why)) return;
  log_line("qkmine mine: %s failed: %s; it stops, %s\n", t.name.c_str(), why.c_str(),
           tallies_.size() > 1 ? "the other devices go on" : "no device is left");
}

void MineRun::settle(const Outcome& o, const std::string& verdict) {
  DeviceTally& t = tally(o.device);
  if (!verdict.empty()) {
    t.rejected.fetch_add(1);
    log_line("qkmine mine: %s reported cell %d, which the host verifier rejects (%s)\n",
             t.name.c_str(), o.record.found, verdict.c_str());
    return;
  }
  // --shares N: the Nth share is the last recorded, however many more the
  // devices found meanwhile; it stops the run.
  const bool share = o.record.found >= 0;
  const int64_t before = share ? shares_recorded_.fetch_add(1) : 0;
  if (share && options_.shares >= 0 && before >= options_.shares) return;
  if (share) t.shares.fetch_add(1);
  if (!records_->accept(o.record, t.name, o.job_id)) lost_record();
  if (share && before + 1 == options_.shares) stop();
}

void MineRun::lost_record() {
  if (unwritten_.fetch_add(1) > 0) return;
  log_line("qkmine mine: cannot write records: stdout is closed; the run stops, and the summary "
           "goes to stderr\n");
  stop();
}

void MineRun::finish() {
  if (end_ns_.load() == 0) {
    end_ns_.store(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - start_)
                                           .count()));
  }
  checks_.drain();
  if (!finished_.exchange(true)) records_->finish();
}

std::string MineRun::ended_by() const {
  bool any_left = false;
  for (const auto& t : tallies_) {
    if (t->health() == Health::kHung) return "watchdog";
    any_left = any_left || t->health() != Health::kFailed;
  }
  if (unwritten_.load() > 0) return "output";
  if (options_.shares >= 0 && shares_recorded_.load() >= options_.shares) return "shares";
  if (interrupt_requested()) return "interrupt";
  if (!any_left) return "failure";
  if (options_.seconds > 0 && elapsed() >= options_.seconds) return "seconds";
  return "attempts";
}

RunFigures MineRun::figures() const {
  RunFigures run;
  run.mode = job_.mode;
  run.dims = job_.dims;
  run.seconds = elapsed();
  run.ended_by = ended_by();
  run.job_id = job_.id;
  run.target = quorl::ref::to_hex(job_.target);
  run.unwritten = unwritten_.load();
  const int64_t mining_end =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count() +
      int64_t(run.seconds * 1e9);
  for (size_t i = 0; i < tallies_.size(); ++i) {
    const auto& t = tallies_[i];
    DeviceFigures d;
    d.name = t->name;
    d.attempts = t->attempts.load(), d.shares = t->shares.load(), d.rejected = t->rejected.load();
    d.attempts_per_s = run.seconds > 0 ? double(d.attempts) / run.seconds : 0.0;
    const int64_t warm_at = t->warm_at.load(), warm_attempts = t->warm_attempts.load();
    d.steady_attempts_per_s = warm_at > 0 && mining_end > warm_at && d.attempts > warm_attempts
                                  ? double(d.attempts - warm_attempts) / (double(mining_end - warm_at) * 1e-9)
                                  : d.attempts_per_s;
    d.health = t->health();
    d.error = t->error();
    if (i < builds_.size()) d.runs = builds_[i];
    if (temperature_.limit()) {
      d.paused = temperature_.paused(i);
      d.thermal_pauses = temperature_.pauses(i);
    }
    run.devices.push_back(d);
  }
  run.temp_limit_c = temperature_.limit();
  if (pool_) {
    run.pool = pool_();
    if (!run.pool->job_id.empty()) {
      run.mode = run.pool->mode, run.dims = run.pool->dims, run.target = run.pool->target;
    }
  }
  return run;
}

void MineRun::report_devices() { log_text(device_lines_text(status())); }

void MineRun::report(bool final) {
  RunFigures run = final ? figures() : status();
  if (final && options_.json) {
    const std::string summary = summary_json(run);
    if (run.unwritten == 0 && std::fprintf(out_, "%s\n", summary.c_str()) >= 0 && std::fflush(out_) == 0) return;
    // stdout is gone: the summary, with what it could not take, goes to stderr.
    if (run.unwritten == 0) unwritten_.store(1);
    run.unwritten = unwritten_.load();
    run.ended_by = ended_by();
    std::fprintf(stderr, "%s\n", summary_json(run).c_str());
  } else {
    log_text(progress_text(run, final));
  }
}

}  // namespace qkmine
