// launch_gemm_of: enqueues one gemm_g of a configuration on a stream. The
// kernel's attributes are set once per device ordinal and flavour; nothing is
// checked (errors surface at the caller's next CUDA call).
#pragma once

#include <cuda_runtime.h>

#include "cuda/common/build_name.h"
#include "cuda/gemm/attr_table.h"
#include "cuda/gemm/gemm_arguments.h"
#include "cuda/gemm/gemm_kernel.cuh"
#include "cuda/tuning/tuning.h"

namespace QK_BUILD_NS {

// The persistent grid under `tuning`, which may be a context's own; only the
// multiprocessor count is kept, until the calling thread moves to another
// device.
inline int persistent_cta_count(const quorl::LaunchTuning& tuning) {
  static thread_local int cached_dev = -1;
  static thread_local int cached_multiprocessors = 0;
  int dev = 0;
  cudaGetDevice(&dev);
  if (dev != cached_dev || cached_multiprocessors <= 0) {
    cudaDeviceGetAttribute(&cached_multiprocessors, cudaDevAttrMultiProcessorCount, dev);
    cached_dev = dev;
  }
  return quorl::gemm::persistent_ctas(cached_multiprocessors, tuning.persistent_cta_per_sm,
                                      tuning.persistent_cta_total);
}

// Maximum dynamic shared memory, and on request cache preference and carveout.
template <class Kernel>
void set_gemm_attributes(Kernel kernel, int smem_bytes, const quorl::LaunchTuning& tuning) {
  cudaFuncSetAttribute(kernel, cudaFuncAttributeMaxDynamicSharedMemorySize, smem_bytes);
  switch (tuning.cache_preference) {
    case quorl::gemm::CachePreference::kShared:
      cudaFuncSetCacheConfig(kernel, cudaFuncCachePreferShared);
      break;
    case quorl::gemm::CachePreference::kL1:
      cudaFuncSetCacheConfig(kernel, cudaFuncCachePreferL1);
      break;
    case quorl::gemm::CachePreference::kNone:
      cudaFuncSetCacheConfig(kernel, cudaFuncCachePreferNone);
      break;
    case quorl::gemm::CachePreference::kUnchanged:
      break;
  }
  if (tuning.shmem_carveout) {
    cudaFuncSetAttribute(kernel, cudaFuncAttributePreferredSharedMemoryCarveout, 100);
  }
}

template <class Config, bool kFused, bool kStore, class... Args>
constexpr auto gemm_kernel_of(Args...) {
  return &gemm_g<kFused, kStore, typename Config::Form, Args...>;
}

// One gemm_g of configuration `Config` (its grid and forms) on `stream`.
// The library launches its build's configuration; the benchmark also the
// old forms.
template <class Config, bool kFused, bool kStore>
void launch_gemm_of(const quorl::gemm::GemmArguments& args, const quorl::LaunchTuning& tuning,
                    cudaStream_t stream) {
  using C = Config;
  constexpr int smem_bytes = quorl::gemm::smem_bytes_of<C>;
  const auto shape = cute::make_shape(args.m, args.n, args.k);
  const auto stride_a = quorl::gemm::row_stride(args.k);
  const auto stride_b = quorl::gemm::row_stride(args.k);
  const auto kernel = gemm_kernel_of<C, kFused, kStore>(
      shape, typename C::Tile{}, stride_a, typename C::SmemLayoutA{}, typename C::GlobalToShared{},
      typename C::SharedToRegA{}, stride_b, typename C::SmemLayoutB{},
      typename C::GlobalToShared{}, typename C::SharedToRegB{}, typename C::TiledMma{});

  static quorl::gemm::AttrTable attr_done;
  int dev = 0;
  cudaGetDevice(&dev);
  if (!attr_done.applied(dev)) {
    set_gemm_attributes(kernel, smem_bytes, tuning);
    attr_done.mark_applied(dev);
  }

  const dim3 grid =
      C::standard_grid
          ? dim3(unsigned(persistent_cta_count(tuning)), 1, 1)
          : dim3(unsigned((args.m + quorl::gemm::kTileM - 1) / quorl::gemm::kTileM),
                 unsigned((args.n + quorl::gemm::kTileN - 1) / quorl::gemm::kTileN), 1);
  kernel<<<grid, quorl::gemm::kThreads, smem_bytes, stream>>>(
      shape, typename C::Tile{}, args.a, stride_a, typename C::SmemLayoutA{},
      typename C::GlobalToShared{}, typename C::SharedToRegA{}, args.b, stride_b,
      typename C::SmemLayoutB{}, typename C::GlobalToShared{}, typename C::SharedToRegB{},
      typename C::TiledMma{}, args.xored, args.row_group, args.col_group, args.key, args.target,
      args.found, quorl::gemm::kSliceWidth, args.k_blocks, args.row_groups, args.col_groups);
}

// The label GEMM of configuration `Config` as a build's search engines: the
// fused form, and unfused<store> (compute only, or storing the messages).
// Arguments no engine can run are refused before anything is enqueued.
template <class Config>
struct LabelGemmEngines {
  static cudaError_t fused(const quorl::gemm::GemmArguments& args,
                           const quorl::LaunchTuning& tuning, cudaStream_t stream) {
    if (!can_implement(args, quorl::gemm::EngineForm::kFused)) return cudaErrorInvalidValue;
    launch_gemm_of<Config, true, false>(args, tuning, stream);
    return cudaSuccess;
  }
  template <bool store>
  static cudaError_t unfused(const quorl::gemm::GemmArguments& args,
                             const quorl::LaunchTuning& tuning, cudaStream_t stream) {
    if (!can_implement(args, quorl::gemm::unfused_form(store))) return cudaErrorInvalidValue;
    launch_gemm_of<Config, false, store>(args, tuning, stream);
    return cudaSuccess;
  }
};

}  // namespace QK_BUILD_NS
