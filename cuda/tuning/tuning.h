// Everything the environment tunes, read in this one place into one struct
// that the launchers take. Two kinds of switch, read at different times:
// the run choices decide what runs and are fixed by a build's first read;
// the launch tuning only shapes launches and follows the environment.
// (QUORL_KERNEL_VARIANT, read at every qk_init, is the dispatcher's.)
#pragma once

#include <cstdlib>

#include "quorl_kernel.h"
#include "cuda/tuning/switch_rules.h"
#include "rules/search_mode.h"

namespace quorl {

// Read once per process and build.
struct RunChoices {
  bool persist_a_l2 = false;   // PERSIST_A_L2
  int search_mode = 0;         // SKIP_BOUND, SEPARATE_BOUND, FUSED_BOUND as QkSearchMode numbers it
  bool smem_noise = false;     // SMEM_NOISE
  bool bonly_overlap = false;  // QUORL_BONLY_OVERLAP (the h100tma build alone acts on it)

  bool skip_bound() const { return search_mode == QK_SEARCH_SKIPPED; }
  bool fused_bound() const { return search_mode == QK_SEARCH_FUSED; }
};

// Read whenever a launcher needs it: the persistent grids (sm120a's search
// GEMM, the fused Hopper engine) at every search, the cache preference and
// carveout when a kernel's attributes are first set on a device.
struct LaunchTuning {
  gemm::CachePreference cache_preference = gemm::CachePreference::kUnchanged;  // FUNC_CACHE_CONFIG
  bool shmem_carveout = false;     // SHMEM_CARVEOUT (present)
  long persistent_cta_per_sm = 0;  // QUORL_PERSISTENT_CTA_PER_SM (0: unset or not positive)
  long persistent_cta_total = 0;   // QUORL_PERSISTENT_CTA_TOTAL (0: unset or not positive)
  int hopper_ctas_per_sm = 1;      // QUORL_HOPPER_TMA_PERSISTENT_CTAS_PER_SM
};

struct Tuning {
  RunChoices run;
  LaunchTuning launch;
};

// The switches as `env` (a name to its text, null when unset) has them.
template <class Env>
Tuning tuning_from(const Env& env) {
  Tuning t;
  t.run.persist_a_l2 = switch_value(env("PERSIST_A_L2")) != 0;
  t.run.search_mode =
      search::search_mode_value(env("SKIP_BOUND"), env("SEPARATE_BOUND"), env("FUSED_BOUND"));
  t.run.smem_noise = switch_value(env("SMEM_NOISE")) != 0;
  t.run.bonly_overlap = switch_value(env("QUORL_BONLY_OVERLAP")) != 0;
  t.launch.cache_preference = gemm::cache_preference(env("FUNC_CACHE_CONFIG"));
  t.launch.shmem_carveout = env("SHMEM_CARVEOUT") != nullptr;
  t.launch.persistent_cta_per_sm = gemm::positive_value(env("QUORL_PERSISTENT_CTA_PER_SM"));
  t.launch.persistent_cta_total = gemm::positive_value(env("QUORL_PERSISTENT_CTA_TOTAL"));
  t.launch.hopper_ctas_per_sm =
      hopper::persistent_ctas_per_sm(env("QUORL_HOPPER_TMA_PERSISTENT_CTAS_PER_SM"));
  return t;
}

inline const char* process_env(const char* name) { return std::getenv(name); }

// The switches as the process's environment has them now.
inline Tuning read_tuning() { return tuning_from(process_env); }

// A context's own CTAs per multiprocessor (qk_set_ctas_per_sm; 0: none)
// over the environment's: it sizes both persistent grids and, being the
// context's explicit choice, beats QUORL_PERSISTENT_CTA_TOTAL too.
inline LaunchTuning with_ctas_per_sm(LaunchTuning t, int ctas_per_sm) {
  if (ctas_per_sm <= 0) return t;
  t.persistent_cta_per_sm = ctas_per_sm;
  t.persistent_cta_total = 0;
  t.hopper_ctas_per_sm = ctas_per_sm;
  return t;
}

// The CTAs per multiprocessor `build`'s persistent grid launches with under
// `t`, or 0 for a build without one.
inline int ctas_per_sm_in_force(int build, const LaunchTuning& t) {
  if (build == QK_VARIANT_H100TMA) return t.hopper_ctas_per_sm;
  if (build == QK_VARIANT_SM120A) return t.persistent_cta_per_sm > 0 ? int(t.persistent_cta_per_sm) : 1;
  return 0;
}

// Whether B-only attempts on `build` (enum QkVariant) start each
// mutation in the tail of the previous search: only the h100tma build's
// fused engine signals its dependents once every CTA has its last tile.
inline bool bonly_overlap_on(int build, const RunChoices& run) {
  return build == QK_VARIANT_H100TMA && run.bonly_overlap;
}

// A build's view of its environment: the run choices as read when the source
// was made, the launch tuning as it is at each read.
template <class Env = const char* (*)(const char*)>
class TuningSource {
 public:
  explicit TuningSource(Env env = process_env) : env_(env), run_(tuning_from(env_).run) {}
  Tuning read() const { return {run_, tuning_from(env_).launch}; }

 private:
  Env env_;
  RunChoices run_;
};

}  // namespace quorl
