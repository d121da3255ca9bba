// A context's own launch choices: the persistent grid's CTAs per
// multiprocessor. Host settings only: nothing is enqueued, no device touched.
#pragma once

#include <cuda_runtime_api.h>

#include "cuda/common/build_name.h"
#include "cuda/frame/context.cuh"
#include "cuda/frame/context_tuning.cuh"
#include "cuda/tuning/tuning.h"
#include "rules/variant_choice.h"

extern "C" int QK_NAME(qk_set_ctas_per_sm)(QkCtx* c, int ctas_per_sm) {
  if (ctas_per_sm < 0 || ctas_per_sm > QK_MAX_CTAS_PER_SM) return cudaErrorInvalidValue;
  // 0 has nothing to undo on a build without a persistent grid.
  if (ctas_per_sm > 0 && !quorl::has_persistent_grid(QK_BUILD_ID)) return cudaErrorNotSupported;
  c->ctas_per_sm = ctas_per_sm;
  return cudaSuccess;
}

extern "C" int QK_NAME(qk_ctas_per_sm)(QkCtx* c) {
  return quorl::ctas_per_sm_in_force(QK_BUILD_ID, QK_BUILD_NS::tuning(c).launch);
}
