// The tuning a context's launches take: the build's, with the context's own
// launch choices (qk_set_ctas_per_sm) over the environment's.
#pragma once

#include "cuda/common/build_name.h"
#include "cuda/frame/context.cuh"
#include "cuda/tuning/build_tuning.h"

namespace QK_BUILD_NS {

inline quorl::Tuning tuning(const QkCtx* c) {
  quorl::Tuning t = tuning();
  t.launch = quorl::with_ctas_per_sm(t.launch, c->ctas_per_sm);
  return t;
}

}  // namespace QK_BUILD_NS
