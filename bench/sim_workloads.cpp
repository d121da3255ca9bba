#include "bench/sim_workloads.h"

#include <cuda_runtime_api.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/launch_log.h"
#include "host/gpu_context.h"
#include "quorl_kernel.h"
#include "sim/tests/cutlass/int8_gemm.h"
#include "sim/tests/cutlass_hopper/int8_gemm_sm90.h"

namespace quorl::bench {
namespace {

constexpr uint32_t kKey[8] = {0x01234567, 0x89ABCDEF, 3, 4, 5, 6, 7, 8};
constexpr uint32_t kTarget[8] = {};  // nothing qualifies: every cell is hashed

// Brackets the launches of `body` (everything queued before it has run).
class Marks {
 public:
  explicit Marks(const std::string& path) : out_(path, std::ios::app), counters_(std::getenv("QK_SIM_COUNTERS")) {}
  // `body` returns whether its launches are a measurement (void: always).
  template <class Body>
  bool measure(const std::string& item, Body body) {
    if (cudaDeviceSynchronize() != cudaSuccess) return false;
    const uint64_t begin = counter_file_offset(counters_);
    bool keep = true;
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
    } else {
      keep = body();
    }
    if (cudaDeviceSynchronize() != cudaSuccess) return false;
    if (keep) out_ << item << " " << begin << " " << counter_file_offset(counters_) << std::endl;
    return true;
  }

 private:
  std::ofstream out_;
  std::string counters_;
};

int fail(const char* what) {
  std::fprintf(stderr, "quorl_sim_bench: %s: %s\n", what, cudaGetErrorString(cudaGetLastError()));
  return 1;
}

// The product's cells at `samples` seeded places (and the four corners)
// against the host's: a configuration whose result is wrong is no peer.
template <class ShapeT>
std::string check_cells(const ShapeT& shape, const std::vector<int8_t>& host, const void* d) {
  std::vector<int32_t> got(size_t(shape.m) * shape.n);
  if (cudaMemcpy(got.data(), d, got.size() * 4, cudaMemcpyDeviceToHost) != cudaSuccess) return "cannot read D back";
  const int8_t* a = host.data();
  const int8_t* b = host.data() + size_t(shape.m) * shape.k;
  std::mt19937 rng(11);
  std::vector<std::pair<int, int>> cells = {{0, 0}, {0, shape.n - 1}, {shape.m - 1, 0}, {shape.m - 1, shape.n - 1}};
  for (int i = 0; i < 1024; ++i) cells.emplace_back(int(rng() % uint32_t(shape.m)), int(rng() % uint32_t(shape.n)));
  for (const auto& [row, col] : cells) {
    int32_t want = 0;
    for (int k = 0; k < shape.k; ++k) want += int32_t(a[size_t(row) * shape.k + k]) * b[size_t(col) * shape.k + k];
    if (got[size_t(row) * shape.n + col] != want) {
      return "wrong cell (" + std::to_string(row) + ", " + std::to_string(col) + "): " +
             std::to_string(got[size_t(row) * shape.n + col]) + " instead of " + std::to_string(want);
    }
  }
  return "";
}

template <class Config, class ShapeT>
int run_peer(const std::vector<Config>& configs, const ShapeT& shape, Marks& marks, bool quick) {
  std::vector<int8_t> host(size_t(shape.m) * shape.k + size_t(shape.n) * shape.k);
  std::mt19937 rng(5);
  for (int8_t& v : host) v = int8_t(rng());
  void *a = nullptr, *b = nullptr, *d = nullptr;
  if (cudaMalloc(&a, size_t(shape.m) * shape.k) != cudaSuccess || cudaMalloc(&b, size_t(shape.n) * shape.k) != cudaSuccess ||
      cudaMalloc(&d, size_t(shape.m) * shape.n * 4) != cudaSuccess) {
    return fail("cudaMalloc");
  }
  cudaMemcpy(a, host.data(), size_t(shape.m) * shape.k, cudaMemcpyHostToDevice);
  cudaMemcpy(b, host.data() + size_t(shape.m) * shape.k, size_t(shape.n) * shape.k, cudaMemcpyHostToDevice);
  for (const Config& config : configs) {
    std::string why;
    if (!marks.measure(std::string("cutlass_") + config.name, [&] {
          cudaMemset(d, 0xA5, size_t(shape.m) * shape.n * 4);  // no earlier configuration's result can pass
          why = config.run(shape, static_cast<const int8_t*>(a), static_cast<const int8_t*>(b), static_cast<int32_t*>(d));
          if (why.empty() && cudaDeviceSynchronize() == cudaSuccess) why = check_cells(shape, host, d);
          return why.empty();
        })) {
      return fail(config.name);
    }
    // A configuration the part cannot run (too much shared memory), or that
    // computes a wrong product, is no peer.
    if (!why.empty()) {
      std::fprintf(stderr, "quorl_sim_bench: %s left out: %s\n", config.name, why.c_str());
      (void)cudaGetLastError();  // its launch error is not the next configuration's
    }
    if (quick) break;
  }
  return 0;
}

}  // namespace

int run_workload(const std::string& work, int variant, const Shape& shape, const std::string& marks_path, bool quick) {
  Marks marks(marks_path);
  if (work == "peer") {
    cudaDeviceProp prop{};
    if (cudaGetDeviceProperties(&prop, 0) != cudaSuccess) return fail("no device");
    if (prop.major == 9) {
      return run_peer(sim::cutlass_hopper::int8_gemm_configs(), sim::cutlass_hopper::GemmShape{shape.m, shape.n, shape.k},
                      marks, quick);
    }
    return run_peer(sim::cutlass_check::int8_gemm_configs(), sim::cutlass_check::GemmShape{shape.m, shape.n, shape.k},
                    marks, quick);
  }
  const qkmine::GpuContext ctx(0, shape.m, shape.n, shape.k, variant);
  if (!ctx.ok()) return fail("no context for the build");
  QkHandle* h = ctx.get();
  if (work == "search") {
    std::vector<int8_t> a(size_t(shape.m) * shape.k), b(size_t(shape.n) * shape.k);
    std::mt19937 rng(1);
    for (auto& x : a) x = int8_t(rng());
    for (auto& x : b) x = int8_t(rng());
    // One search: the uploads are copies, which the model does not count.
    const std::string mode = qkmine::search_mode_name(qkmine::search_mode_in_force());
    return marks.measure("search_" + mode, [&] { qk_mine(h, a.data(), b.data(), kKey, kTarget); }) ? 0
                                                                                                  : fail("search");
  }
  if (work == "full") {
    // No warm-up: the simulator counts work, which a first call does not
    // change (no call allocates or builds anything lazily), and each attempt
    // at the mining shape costs minutes of simulation.
    float times[8];
    if (!marks.measure("full_attempt", [&] { qk_mine_full_profile(h, kKey, 2, 3, kTarget, times); })) return fail("full");
    // The miners' call: the same attempt in fewer launches.
    return marks.measure("full_attempt_fast", [&] { qk_mine_full_fast(h, kKey, 2, 3, kTarget); }) ? 0 : fail("full fast");
  }
  if (work == "bonly") {
    if (qk_prepare_a(h, kKey, kTarget, 7) != 0) return fail("qk_prepare_a");
    float times[12];
    if (!marks.measure("bonly_attempt", [&] { qk_mine_full_bonly_profile(h, 100, times); })) return fail("bonly");
    int32_t found = -1;
    return marks.measure("bonly_attempt_fast", [&] { qk_mine_full_bonly_batch_fast(h, 102, 1, &found); }) ? 0
                                                                                                      : fail("bonly fast");
  }
  std::fprintf(stderr, "quorl_sim_bench: unknown work %s\n", work.c_str());
  return 2;
}

}  // namespace quorl::bench
