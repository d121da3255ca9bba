// qkmine mine: run attempts until told to stop and print a record for every
// share (or every attempt with --all), on GPUs (one context and one host
// thread each) or on the CPU reference model. The records are those
// `qkmine verify` checks.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/qkmine/cli/commands.h"
#include "tools/qkmine/cli/mine_options.h"
#include "tools/qkmine/cli/option_checks.h"
#include "tools/qkmine/core/device_settings.h"
#include "tools/qkmine/core/devices.h"
#include "tools/qkmine/core/job.h"
#include "tools/qkmine/monitoring/api_server.h"
#include "tools/qkmine/monitoring/dashboard_page.h"
#include "tools/qkmine/monitoring/nvml_telemetry.h"
#include "tools/qkmine/monitoring/run_log.h"
#include "tools/qkmine/monitoring/run_status.h"
#include "tools/qkmine/pool_run/pool_session.h"
#include "tools/qkmine/pool_run/pool_work.h"
#include "tools/qkmine/run/interrupts.h"
#include "tools/qkmine/run/job_fit.h"
#include "tools/qkmine/run/mine_run.h"
#include "tools/qkmine/run/mine_supervisor.h"
#include "tools/qkmine/run/power_limit.h"
#include "tools/qkmine/workers/cpu_miner.h"
#include "tools/qkmine/workers/cuda_presence.h"
#include "tools/qkmine/workers/gpu_info.h"
#include "tools/qkmine/workers/gpu_miner.h"

namespace qkmine {
namespace {

constexpr const char* kNotes =
    "A run mines the job its options describe: full mode from --seed-a/--seed-b, B-only from\n"
    "--prepare-seed/--first-nonce. With --pool (stratum+tcp://HOST:PORT or stratum+ssl://HOST:PORT;\n"
    "later ones are failovers) the pool decides the job, difficulty and seeds; each confirmed share is\n"
    "printed and submitted, and the pools' accepted/rejected/dropped counts join the progress line and\n"
    "the summary. A pool that cannot be reached is retried until --seconds/--attempts or a signal ends\n"
    "the run.\n"
    "Ctrl-C or SIGTERM stops after each device's current batch and prints the summary; a second one\n"
    "exits at once. A GPU that fails stops (the others go on); one whose call has not returned\n"
    "within --watchdog seconds (default 120 on GPUs, off on the CPU; 0 disables) is reported as hung.\n"
    "exit status: 0 done, 1 a device failed, 2 bad usage, 3 no GPU visible, 4 a device hung,\n"
    "             5 records could not be written (stdout closed), 130/143 a second SIGINT/SIGTERM\n";

// Well above the slowest batch expected (64 attempts at the largest shapes
// a GPU holds, a first call that loads its kernels); a CPU attempt cannot
// hang, only take long at large shapes, so it is watched only when asked.
constexpr double kGpuWatchdogSeconds = 120;

constexpr int kMaxGpus = 1 << 16;  // for reading a list before asking what is visible

int usage(const std::string& why) { return usage_error("mine", why); }

// The monitoring endpoint, when asked for: started once the run exists,
// stopped before it ends.
std::unique_ptr<ApiServer> serve(const std::optional<ApiOptions>& api, MineRun& run) {
  if (!api) return nullptr;
  const auto started = std::chrono::steady_clock::now();
  auto uptime = [started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  auto server = std::make_unique<ApiServer>(
      *api, ApiServer::Content{[&run, uptime] { return status_document(run.status(), uptime()).dump(); },
                               [&run, uptime] { return metrics_text(run.status(), uptime()); },
                               [&run, uptime] { return dashboard_html(run.status(), uptime()); }});
  std::string why;
  if (!server->start(&why)) {
    log_line("qkmine mine: monitoring endpoint: %s\n", why.c_str());
    return nullptr;
  }
  log_line("qkmine mine: monitoring on http://%s:%d (GET / in a browser, /summary, /metrics)\n", api->bind.c_str(),
           server->port());
  return server;
}

// Once the devices are ready: for people, and for scripts the sign that an
// interrupt now stops the run cleanly.
void announce(const Job& job, const std::vector<std::string>& names, bool for_pool = false) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  if (for_pool) {  // the job is the pool's, and may change
    log_line("qkmine mine: mining the pool's jobs on %s; Ctrl-C stops after the current batch\n",
             list.c_str());
    return;
  }
  log_line("qkmine mine: mining %s, %dx%dx%d, on %s; Ctrl-C stops after the current batch\n",
           job.mode == QV_MODE_FULL ? "full" : "bonly", job.dims.m, job.dims.n, job.dims.k, list.c_str());
}

// A pool URL qkmine can connect to, so a bad one in a config file is named by its line.
CLI::Validator pool_url_check() {
  return CLI::Validator(
      [](std::string& text) {
        std::string error;
        return pool::parse_pool_url(text, error) ? std::string() : text + ": " + error;
      },
      "");
}

// Until the run's limit in seconds passes or a signal stops it.
std::function<bool()> before_limits(const RunOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  return [start, seconds = options.seconds] {
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return !interrupt_requested() && (seconds <= 0 || spent < seconds);
  };
}

// The pool's jobs the devices can hold: the library's shapes, and at most
// `budget` bytes per attempt on each device.
PoolWork::Fit fit_for(bool gpu, uint64_t budget) {
  return [gpu, budget](const pool::PoolJob& job) { return job_fit_problem(job.dims, gpu, budget); };
}

// The run's job source, record sink and pool figures from the pool.
MineRun::Setup from_pool(PoolRunParts parts) {
  MineRun::Setup setup;
  setup.jobs = std::move(parts.jobs);
  setup.records = std::move(parts.records);
  setup.pool = std::move(parts.pool);
  return setup;
}

int mine_on_cpu(const Job& job, const RunOptions& options, double watchdog, const std::optional<ApiOptions>& api, PoolSession* pool,
                std::optional<uint64_t> job_memory) {
  InterruptCatcher interrupts;
  CpuMiner cpu(job);
  MineRun run(job, options, {"cpu"}, stdout,
               pool ? from_pool(pool->setup(job, stdout, fit_for(false, job_memory.value_or(kCpuJobMemory))))
                    : MineRun::Setup{});
  const std::unique_ptr<ApiServer> server = serve(api, run);
  announce(job, {"cpu"}, pool != nullptr);
  return supervise(run, {&cpu}, watchdog);
}

// The memory of the smallest of `devices` (no limit when CUDA cannot say).
uint64_t smallest_gpu_memory(const std::vector<Device>& devices) {
  uint64_t least = UINT64_MAX;
  for (const Device& d : devices) {
    if (const std::optional<GpuInfo> info = describe_gpu(d.gpu, -1); info && info->memory_bytes > 0) {
      least = std::min(least, info->memory_bytes);
    }
  }
  return least;
}

int mine_on_gpus(const Job& given, const RunOptions& options, const std::vector<Device>& devices,
                 const std::vector<DeviceSettings>& settings, double watchdog,
                 const std::optional<ApiOptions>& api, PoolSession* pool, std::optional<uint64_t> job_memory,
                 std::optional<unsigned> power_limit_w) {
  InterruptCatcher interrupts;  // from here on, so that Ctrl-C during a slow start is a clean stop too
  Job job = given;
  // Every GPU of the run mines the same job: one that the smallest cannot hold is refused.
  const PoolWork::Fit fit = pool ? fit_for(true, job_memory ? *job_memory : smallest_gpu_memory(devices)) : nullptr;
  if (pool) {  // the contexts are made for the pool's dims
    const std::shared_ptr<const pool::PoolJob> first = pool->first_job(before_limits(options), fit);
    if (!first) {
      log_line("qkmine mine: no job was received from the pool\n");
      return kExitOk;
    }
    job = job_from_pool(given, *first);
  }
  std::vector<GpuMiner> workers;
  workers.reserve(devices.size());
  std::vector<std::string> names;
  for (size_t i = 0; i < devices.size(); ++i) {
    workers.emplace_back(job, devices[i].gpu, i, settings[i]);
    names.push_back(devices[i].name());
  }
  std::vector<DeviceBuild> builds;
  for (GpuMiner& w : workers) {
    const OpenResult opened = w.open();
    if (opened.kind == OpenResult::Kind::kRefused) return usage(opened.why);
    if (!opened.ready()) {
      log_line("qkmine mine: %s\n", opened.why.c_str());
      return kExitFailed;
    }
    builds.push_back({w.build(), w.ctas_per_sm()});
  }
  std::vector<DeviceWorker*> running;
  for (GpuMiner& w : workers) running.push_back(&w);
  // Telemetry when the driver's NVML is there; without it the fields are left out.
  std::string no_nvml;
  const std::map<int, std::string> bus_ids = gpu_bus_ids();
  const std::shared_ptr<Nvml> nvml = open_nvml(bus_ids, &no_nvml);
  // Set before mining, put back when the run ends (after the summary).
  std::unique_ptr<PowerLimits> power;
  if (power_limit_w) {
    std::vector<PowerTarget> targets;
    for (size_t i = 0; i < devices.size(); ++i) {
      const auto bus = bus_ids.find(devices[i].gpu);
      targets.push_back({devices[i].gpu, names[i], bus != bus_ids.end() ? bus->second : std::to_string(devices[i].gpu)});
    }
    power = std::make_unique<PowerLimits>(nvml.get(), no_nvml, targets, *power_limit_w);
  }
  if (!nvml && options.temp_limit_c) {
    log_line("qkmine mine: --temp-limit: no GPU temperature can be read (%s)\n", no_nvml.c_str());
  }
  MineRun::Setup setup = pool ? from_pool(pool->setup(job, stdout, fit)) : MineRun::Setup{};
  setup.builds = builds;
  if (nvml) {
    setup.telemetry = [nvml, devices](size_t i) { return nvml->read(devices[i].gpu); };
  }
  MineRun run(job, options, names, stdout, std::move(setup));
  const std::unique_ptr<ApiServer> server = serve(api, run);
  std::vector<std::string> described;
  for (size_t i = 0; i < names.size(); ++i) described.push_back(names[i] + " (" + runs_text(builds[i]) + ")");
  announce(job, described, pool != nullptr);
  return supervise(run, running, watchdog);
}

int run_mine(const MineOptions& o) {
  // A closed stdout must show as a failed write that the run accounts for,
  // not end the process before its summary.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // the same for a file-size limit: the write fails, and is reported
  catch_hangups();  // logrotate's SIGHUP reopens --log-file, and must not end a run without one
  std::string error;
  // Every option is checked before a missing GPU is reported, so bad usage
  // exits 2 on any machine.
  const int visible = visible_gpus();
  // GPU settings ask for GPUs: without one visible that is exit 3, not a CPU run.
  const bool gpu_settings = o.builds || o.ctas_per_sm;
  const std::string list = o.devices.value_or(visible > 0 || gpu_settings ? "all" : "cpu");
  // The list's own length is checked now; against every visible GPU once CUDA says how many.
  const size_t listed = list == "all" ? 0 : parse_device_list(list, kMaxGpus, error).size();
  if (list != "all" && listed == 0) return usage(error);
  const bool on_gpu = list != "cpu";
  if (!on_gpu && gpu_settings) {
    return usage(std::string("--") + (o.builds ? kBuildOption : kCtasPerSmOption) +
                 " applies to GPUs; --devices cpu runs the reference model");
  }
  // Every GPU's settings, read once: --devices all is every visible GPU
  // (none visible: the values alone are checked, and the run exits 3 below).
  std::vector<DeviceSettings> settings;
  const size_t gpus = list == "all" ? size_t(visible) : listed;
  if (const std::string bad = read_device_settings(o.builds, o.ctas_per_sm, gpus, settings, list == "all");
      !bad.empty()) {
    return usage(bad);
  }
  Job job;
  pool::ClientOptions pool_options;
  if (const std::string bad = read_pool_options(o, pool_options); !bad.empty()) return usage(bad);
  if (const std::string problem = read_job(o, on_gpu, job); !problem.empty()) return usage(problem);
  const RunOptions options = run_options(o);
  const double watchdog = o.watchdog.value_or(on_gpu ? kGpuWatchdogSeconds : 0);
  std::optional<ApiOptions> api;
  if (const std::string bad = read_api(o, api); !bad.empty()) return usage(bad);
  if (o.log_file) {
    if (const std::string why = open_log_file(*o.log_file); !why.empty()) return usage("--log-file: " + why);
  }

  std::optional<unsigned> power_limit_w;
  if (o.power_limit) power_limit_w = unsigned(*o.power_limit);
  if (power_limit_w && !on_gpu) log_line("qkmine mine: --power-limit applies to GPUs; the CPU run ignores it\n");

  if (!o.devices && !on_gpu) {
    log_line("qkmine: no CUDA device visible; mining on the CPU reference model\n");
  }
  if (on_gpu && visible == 0) {
    log_line("qkmine mine: no CUDA device visible: %s; --devices cpu (devices = \"cpu\" in a --config file) "
             "mines on the CPU reference model\n",
             no_device_reason(probe_cuda()).c_str());
    return kExitNoGpu;
  }
  const std::vector<Device> devices = parse_device_list(list, visible, error);
  if (!error.empty()) return usage(error);
  std::unique_ptr<PoolSession> pool;
  if (!pool_options.pools.empty()) {
    pool = std::make_unique<PoolSession>(std::move(pool_options));
    if (const std::string why = pool->start(); !why.empty()) return usage(why);
  }
  return on_gpu ? mine_on_gpus(job, options, devices, settings, watchdog, api, pool.get(), o.job_memory, power_limit_w)
                : mine_on_cpu(job, options, watchdog, api, pool.get(), o.job_memory);
}

}  // namespace

CommandSpec mine_command() {
  const auto o = std::make_shared<MineOptions>();
  const std::vector<std::string> with_pool = {"pool"};
  return {"mine",
          "run attempts on GPUs (or --devices cpu: the reference model) and print a record per share",
          kNotes,
          {{"mode", "full|bonly", "full attempts, or B-only attempts on a prepared A",
            into(o->mode), "full", false, CLI::IsMember({"full", "bonly"}).description("")},
           {"devices", "LIST|all|cpu", "GPU ordinals (0,1,...), every visible GPU, or the CPU reference model",
            into(o->devices), "all, or cpu without a GPU"},
           {kBuildOption, "LIST", "per GPU: the library build (auto, sm89, sm120a, h100tma, fallback); one value for all "
            "or one per --devices entry",
            into(o->builds), "auto: QUORL_KERNEL_VARIANT or the GPU's own"},
           {kCtasPerSmOption, "LIST", "per GPU: the persistent grid's CTAs per multiprocessor (auto, or 1 to 32; sm120a "
            "and h100tma only); one value for all or one per --devices entry",
            into(o->ctas_per_sm), "auto: the environment's, else 1"},
           {"m", "M", "rows of A", into(o->m), "8192 on GPUs, 256 on the CPU", false, integer_in(1, INT32_MAX)},
           {"n", "N", "rows of B", into(o->n), "8192 on GPUs, 256 on the CPU", false, integer_in(1, INT32_MAX)},
           {"k", "K", "columns of A and B", into(o->k), "2048", false, integer_in(1, INT32_MAX)},
           {"key", "HEX", "the job key, 64 hex digits", into(o->key), "random"},
           {"target", "HEX", "a share's hash must be at most this, 64 hex digits", into(o->target)},
           {"difficulty", "BITS", "target = 2^(256 - BITS) - 1 (0 to 256)",
            into(o->difficulty), "log2(m/2 * n/64) + 8 on GPUs, + 3 on the CPU", false, integer_in(0, 256), {},
            {"target"}},
           {"seed-a", "X", "full mode: A's seed of attempt 0 (attempt i: X + i)",
            into(o->seed_a), "0", false, unsigned_from(0)},
           {"seed-b", "Y", "full mode: B's seed of attempt 0",
            into(o->seed_b), "seed-a + 0x9E3779B97F4A7C15", false, unsigned_from(0)},
           {"prepare-seed", "S", "B-only: the first device's preparation seed (device p: S + p)",
            into(o->prepare_seed), "0", false, unsigned_from(0)},
           {"first-nonce", "X", "B-only: every device's first nonce",
            into(o->first_nonce), "0", false, unsigned_from(0)},
           {"attempts", "N", "stop after N attempts over all devices",
            into(o->attempts), "no limit", false, integer_in(1, INT64_MAX), {}, {"seconds"}},
           {"seconds", "T", "stop after T seconds",
            into(o->seconds), "no limit", false, number_above(0, false, "seconds")},
           {"shares", "N", "stop once N shares are recorded (the rest of the batch is not printed)",
            into(o->shares), "no limit", false, integer_in(1, INT64_MAX)},
           {"device-lines", "SECONDS", "log a line per device (rate, shares, rejected, acceptance, temperature, "
            "power, fan) this often (0: never)",
            into(o->device_lines), "30", false, number_above(0, true, "seconds")},
           {"watchdog", "SECONDS", "report a device whose call has not returned by then as hung (0: off)",
            into(o->watchdog), "120 on GPUs, off on the CPU", false, number_above(0, true, "seconds")},
           {"all", nullptr, "print every attempt's record, not only shares", into(o->all)},
           {"temp-limit", "C", "pause a GPU that reaches C degrees Celsius until it cools to C - 5 (read through NVML)",
            into(o->temp_limit), "no limit", false, integer_in(20, 120)},
           {"power-limit", "W", "set each GPU's power limit to W watts for the run (NVML; usually needs root)",
            into(o->power_limit), "the GPU's own", false, integer_in(1, 5000)},
           {"log-file", "PATH", "append the log (stamped with the UTC time, as on stderr) to PATH too; SIGHUP reopens it",
            into(o->log_file)},
           {"json", nullptr, "print the summary as one JSON object on stdout", into(o->json)},
           {"api-port", "PORT", "serve GET /summary and GET /metrics on PORT (0: any free port)",
            into(o->api_port), "", false, integer_in(0, 65535)},
           {"api-bind", "ADDR", "the endpoint's address; beyond the loopback it needs --api-token",
            into(o->api_bind), "127.0.0.1", false, {}, {"api-port"}},
           {"api-token", "TOKEN", "require 'Authorization: Bearer TOKEN' (better kept in a --config file)",
            into(o->api_token), "", false, {}, {"api-port"}},
           {"pool", "URL", "mine for the pool at stratum+tcp://HOST:PORT or stratum+ssl://HOST:PORT; again for failovers",
            into(o->pools), "", true, pool_url_check()},
           {"user", "U", "the pool account (and worker name, e.g. account.rig1)",
            into(o->user), "", false, {}, with_pool},
           {"password", "P", "the pool password", into(o->password), "x", false, {}, with_pool},
           {"tls-ca", "FILE", "trust the pools' certificates signed by this CA (PEM)",
            into(o->tls_ca), "the system's trust store", false, {}, with_pool},
           {"pool-retry", "SECONDS", "while on a failover pool, try the first one again this often",
            into(o->pool_retry), "300", false, number_above(0, false, "seconds"), with_pool},
           {"answer-timeout", "SECONDS", "a pool that leaves a share (or any request) unanswered this long has "
            "failed: the next pool is tried",
            into(o->answer_timeout), "30", false, number_above(0, false, "seconds"), with_pool},
           {"job-timeout", "SECONDS", "a pool that sends no new job for this long has failed: the next pool is tried "
            "(0: no limit)",
            into(o->job_timeout), "120", false, number_above(0, true, "seconds"), with_pool},
           {"job-memory", "BYTES", "refuse a pool's job whose attempt takes more memory than this on a device",
            into(o->job_memory), "256 MiB on the CPU, the smallest GPU's memory", false, unsigned_from(1), with_pool}},
          [o] { return run_mine(*o); }};
}

}  // namespace qkmine
