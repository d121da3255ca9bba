// The options of `qkmine mine`, typed as the command line stores them
// (mine_command.cpp declares each one and its field), and how they fit
// together into the run's job, limits, pools and monitoring endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/qkmine/core/job.h"
#include "tools/qkmine/monitoring/api_server.h"
#include "tools/qkmine/pool/stratum_client.h"

namespace qkmine {

// nullopt or empty: not given.
struct MineOptions {
  // The job.
  std::optional<std::string> mode;  // "full" or "bonly"
  std::optional<int64_t> m, n, k, difficulty;
  std::optional<std::string> key, target;
  std::optional<uint64_t> seed_a, seed_b, prepare_seed, first_nonce;
  // The devices: --devices, and per GPU --build and --ctas-per-sm, each a
  // list read by core/device_settings.h once the device count is known.
  std::optional<std::string> devices, builds, ctas_per_sm;
  std::optional<int64_t> temp_limit, power_limit;
  std::optional<double> watchdog;
  // The limits and output.
  std::optional<int64_t> attempts, shares;
  std::optional<double> seconds, device_lines;
  bool all = false, json = false;
  std::optional<std::string> log_file;
  // The monitoring endpoint.
  std::optional<int64_t> api_port;
  std::optional<std::string> api_bind, api_token;
  // The pools.
  std::vector<std::string> pools;
  std::optional<std::string> user, password, tls_ca;
  std::optional<double> pool_retry, answer_timeout, job_timeout;
  std::optional<uint64_t> job_memory;
};

// Fills `job` from the options, whose values the command line has checked
// one by one; on a GPU the default dims are 8192 x 8192 x 2048, on the CPU
// 256 x 256 x 2048. "" or what does not fit together (the usage error).
std::string read_job(const MineOptions& o, bool on_gpu, Job& job);

// --attempts, --seconds, --shares, --device-lines, --all, --json, --temp-limit.
RunOptions run_options(const MineOptions& o);

// --pool (repeatable), --user, --password, --tls-ca, --pool-retry,
// --answer-timeout, --job-timeout into `options`; "" or the usage error
// (--pool with an option the pool decides, a malformed URL, no --user).
// Without --pool, "" and `options.pools` empty.
std::string read_pool_options(const MineOptions& o, pool::ClientOptions& options);

// --api-port, --api-bind, --api-token: nullopt without a port; "" or why not.
std::string read_api(const MineOptions& o, std::optional<ApiOptions>& api);

}  // namespace qkmine
