#include "tools/qkmine/cli/mine_options.h"

#include <chrono>
#include <random>
#include <utility>

#include "quorl_ref/hex.hpp"
#include "rules/shape_check.h"

namespace qkmine {
namespace {

using quorl::ref::Cv;

constexpr int kCpuExtraBits = 3;  // a share in about 8 attempts: the CPU is slow
constexpr int kGpuExtraBits = 8;  // about one in 256: seconds apart at 8192^2 x 2048

Cv random_key() {
  std::random_device rd;
  Cv key;
  for (uint32_t& w : key) w = rd();
  return key;
}

}  // namespace

std::string read_job(const MineOptions& o, bool on_gpu, Job& job) {
  job.mode = o.mode.value_or("full") == "full" ? QV_MODE_FULL : QV_MODE_BONLY;

  const int fallback_mn = on_gpu ? 8192 : 256;
  job.dims = {int(o.m.value_or(fallback_mn)), int(o.n.value_or(fallback_mn)), int(o.k.value_or(2048))};
  const int32_t label = 0;
  if (quorl::check_shape(job.dims.m, job.dims.n, job.dims.k, &label, &label) != quorl::ShapeFault::kNone) {
    return "unsupported shape: m a positive multiple of 128, n of 256, k of 64, "
           "and m*k, n*k each 1024 * 2^L bytes";
  }

  if (o.key) {
    const auto key = quorl::ref::parse_hex32(*o.key);
    if (!key) return "--key must be 64 hex digits";
    job.key = *key;
  } else {
    job.key = random_key();
  }
  if (o.target) {
    const auto target = quorl::ref::parse_hex32(*o.target);
    if (!target) return "--target must be 64 hex digits";
    job.target = *target;
  } else {
    const int fallback_bits = default_difficulty(job.dims, on_gpu ? kGpuExtraBits : kCpuExtraBits);
    job.target = target_for_difficulty(int(o.difficulty.value_or(fallback_bits)));
  }

  const bool full = job.mode == QV_MODE_FULL;
  const std::pair<const char*, bool> full_only[] = {{"seed-a", o.seed_a.has_value()},
                                                    {"seed-b", o.seed_b.has_value()}};
  const std::pair<const char*, bool> bonly_only[] = {{"prepare-seed", o.prepare_seed.has_value()},
                                                     {"first-nonce", o.first_nonce.has_value()}};
  for (const auto& [name, given] : full_only) {
    if (!full && given) return std::string("--") + name + " belongs to --mode full";
  }
  for (const auto& [name, given] : bonly_only) {
    if (full && given) return std::string("--") + name + " belongs to --mode bonly";
  }
  job.seed_a = o.seed_a.value_or(job.seed_a);
  job.seed_b = o.seed_b.value_or(full ? job.seed_a + 0x9E3779B97F4A7C15ull : job.seed_b);
  job.prepare_seed = o.prepare_seed.value_or(job.prepare_seed);
  job.first_nonce = o.first_nonce.value_or(job.first_nonce);
  return "";
}

RunOptions run_options(const MineOptions& o) {
  RunOptions run;
  run.attempts = o.attempts.value_or(-1);
  run.seconds = o.seconds.value_or(0);
  run.shares = o.shares.value_or(-1);
  run.device_lines_s = o.device_lines.value_or(run.device_lines_s);
  run.all = o.all;
  run.json = o.json;
  if (o.temp_limit) run.temp_limit_c = unsigned(*o.temp_limit);
  return run;
}

std::string read_pool_options(const MineOptions& o, pool::ClientOptions& options) {
  if (o.pools.empty()) return "";  // the options that need it are refused without it
  // The pool hands out the job, its difficulty and the seed space.
  const std::pair<const char*, bool> decided[] = {
      {"mode", o.mode.has_value()},         {"m", o.m.has_value()},
      {"n", o.n.has_value()},               {"k", o.k.has_value()},
      {"key", o.key.has_value()},           {"target", o.target.has_value()},
      {"difficulty", o.difficulty.has_value()}, {"seed-a", o.seed_a.has_value()},
      {"seed-b", o.seed_b.has_value()},     {"prepare-seed", o.prepare_seed.has_value()},
      {"first-nonce", o.first_nonce.has_value()}};
  for (const auto& [name, given] : decided) {
    if (given) return std::string("--") + name + " cannot go with --pool: the pool decides it";
  }
  for (const std::string& text : o.pools) {
    std::string error;
    const std::optional<pool::PoolUrl> url = pool::parse_pool_url(text, error);
    if (!url) return "--pool " + text + ": " + error;
    options.pools.push_back(*url);
  }
  options.user = o.user.value_or("");
  if (options.user.empty()) return "--pool needs --user";
  options.password = o.password.value_or(options.password);
  options.tls_ca_file = o.tls_ca.value_or("");
  const auto ms = [](double seconds) { return std::chrono::milliseconds(int64_t(seconds * 1000)); };
  if (o.pool_retry) options.retry.primary_retry = ms(*o.pool_retry);
  if (o.answer_timeout) options.answer_timeout = ms(*o.answer_timeout);
  if (o.job_timeout) options.job_timeout = ms(*o.job_timeout);
  return "";
}

std::string read_api(const MineOptions& o, std::optional<ApiOptions>& api) {
  if (!o.api_port) return "";
  ApiOptions a;
  a.port = int(*o.api_port);
  a.bind = o.api_bind.value_or(a.bind);
  a.token = o.api_token.value_or("");
  const std::string problem = api_options_problem(a);
  if (!problem.empty()) return problem;
  api = a;
  return "";
}

}  // namespace qkmine
