// The warp-group MMAs of one shared-memory stage, as both Hopper engines'
// consumer threads issue them: every k-block of the stage's A and B
// descriptors, (MMA, 1, k-block, stage), into the thread's accumulators.
// They run asynchronously once committed; cute::warpgroup_wait ends them.
#pragma once

#include <cute/tensor.hpp>

#include "cuda/common/build_name.h"

namespace QK_BUILD_NS {

// `me` is the thread's quorl::hopper::GmmaThread (engine_partition.h).
template <class TiledMma, class Thread>
__device__ void issue_stage_mma(const TiledMma& tiled_mma, Thread& me, int stage) {
  using namespace cute;
  warpgroup_fence_operand(me.accum);
  warpgroup_arrive();
  CUTE_UNROLL
  for (int kb = 0; kb < size<2>(me.frag_a); ++kb) {
    gemm(tiled_mma, me.frag_a(_, _, kb, stage), me.frag_b(_, _, kb, stage), me.accum);
  }
  warpgroup_commit_batch();
}

}  // namespace QK_BUILD_NS
