// launch_search_with_key: one search attempt enqueued on a stream. It runs the
// fused-bound GEMM (default), the store-digests GEMM plus the bound kernel
// (SEPARATE_BOUND) or the GEMM alone (SKIP_BOUND), as the build's tuning
// chooses. It never waits.
#pragma once

#include <cuda_runtime.h>

#include "cuda/common/build_name.h"
#include "cuda/frame/context.cuh"
#include "cuda/search/bound_kernel.cuh"
#include "cuda/search/search_engines.cuh"
#include "cuda/frame/context_tuning.cuh"
#include "cuda/tuning/build_tuning.h"

namespace QK_BUILD_NS {

// The bound check of the messages the store form wrote into the context's
// `xored`, hashed under `key`.
inline quorl::search::BoundArguments bound_arguments(const QkCtx* c, const uint32_t* key) {
  quorl::search::BoundArguments args;
  args.xored = c->xored;
  args.key = key;
  args.target = c->target;
  args.found = c->found;
  args.k_blocks = c->k_blocks;
  args.row_groups = c->row_groups;
  args.col_groups = c->col_groups;
  return args;
}

// Returns an engine's or the bound check's refusal of its arguments, or what
// the fused Hopper launcher reports (its extended launch returns a status);
// the other launches report through the runtime's last error, which the
// exported call collects (call_status.h).
inline cudaError_t launch_search_with_key(QkCtx* c, cudaStream_t stream, const uint32_t* key,
                                          bool reset) {
  const quorl::Tuning tuned = tuning(c);
  if (reset) cudaMemsetAsync(c->found, 0xFF, sizeof(int32_t), stream);
  if (tuned.run.skip_bound()) {
    return SearchEngines::unfused<false>(unfused_arguments(c, nullptr), tuned.launch, stream);
  }
  if (tuned.run.fused_bound()) {
    return SearchEngines::fused(fused_arguments(c, c->a, c->b, key, c->found), tuned.launch,
                                stream);
  }
  const int64_t words = int64_t(c->k_blocks) * c->row_groups * c->col_groups;
  cudaMemsetAsync(c->xored, 0, size_t(words) * 4, stream);
  const cudaError_t err =
      SearchEngines::unfused<true>(unfused_arguments(c, c->xored), tuned.launch, stream);
  if (err != cudaSuccess) return err;
  return launch_bound(bound_arguments(c, key), stream);
}

}  // namespace QK_BUILD_NS
