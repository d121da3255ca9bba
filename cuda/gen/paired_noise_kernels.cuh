// Both operands' noise in two launches (paired_noise.h): the tables, then
// the fusion.
#pragma once

#include <cuda_runtime.h>

#include "cuda/common/build_name.h"
#include "cuda/common/chained_launch.cuh"
#include "cuda/common/grid_dependency.h"
#include "cuda/frame/context.cuh"
#include "cuda/gen/paired_noise.h"

// Both kernels are chained launches (chained_launch.cuh): each waits for the
// grid before it, then lets the next one start.
extern "C" __global__ void QK_NAME(gen_noise_tables_kernel)(const quorl::noise::NoisePair pair) {
  quorl::wait_for_prior_grids();
  quorl::allow_dependent_grid();
  quorl::noise::pair_tables_thread(QK_THREAD_1D, pair);
}

extern "C" __global__ void __launch_bounds__(quorl::noise::kPairFuseMaxThreads)
    QK_NAME(fuse_noise_pair_kernel)(const quorl::noise::NoisePair pair) {
  __shared__ __align__(16) int8_t staged[quorl::noise::kStagedNoise];
  quorl::wait_for_prior_grids();
  quorl::allow_dependent_grid();
  quorl::noise::pair_fuse_stage(pair, blockIdx.x, threadIdx.x, blockDim.x, staged);
  __syncthreads();
  quorl::noise::pair_fuse_compute(pair, blockIdx.x, blockIdx.y, threadIdx.x, blockDim.x, staged);
}

namespace QK_BUILD_NS {

inline quorl::noise::NoisePair noise_pair(const QkCtx* c) {
  return {{c->a_plain, c->b_plain}, {c->a, c->b},           {c->a_noise, c->b_noise},
          {c->a_perm, c->b_perm},   {c->m, c->n},           c->k,
          {c->a_tag, c->b_tag},     {c->a_seed, c->b_seed}};
}

// Both tables of A and of B, then both fusions: the bytes of launch_noise in
// two chained launches on `s`. Returns the first launch's refusal.
inline cudaError_t launch_noise_paired(const QkCtx* c, cudaStream_t s) {
  const quorl::noise::NoisePair pair = noise_pair(c);
  const quorl::LaunchShape tables = quorl::noise::pair_tables_shape(pair);
  const cudaError_t err =
      launch_chained(QK_NAME(gen_noise_tables_kernel), tables.grid, tables.block, s, pair);
  if (err != cudaSuccess) return err;
  const quorl::noise::PairFuseShape fuse = quorl::noise::pair_fuse_shape(pair);
  return launch_chained(QK_NAME(fuse_noise_pair_kernel), dim3(fuse.rows, fuse.columns),
                        dim3(fuse.block), s, pair);
}

}  // namespace QK_BUILD_NS
