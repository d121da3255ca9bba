// A launch's CTAs on several threads give what they give on one, for every
// seed: global memory, the outcome and its report, every counter and the
// dependent-launch log. The kernels talk across CTAs the ways ours do (a
// last-CTA count behind acquire-release atomics, compare-and-swap claims,
// atomic xor digests) and through relaxed and volatile accesses, whose
// results show the CTA order; the plain kernel shares nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/exec/device_model.h"
#include "sim/tests/interpreter/ptx_harness.h"

namespace quorl::sim::testing {
namespace {

// Every kernel takes (data, ctas): `data` is 16 KiB of zeroes but for its
// first word; `faults` writes past its end. Each thread first spins on some
// arithmetic, longer in some CTAs than in others, so that CTAs on different
// threads overlap and finish out of order.
constexpr const char* kKernels = R"(
.visible .entry last_cta_root(.param .u64 data, .param .u32 ctas)
{
  .reg .pred %p<4>;
  .reg .b32 %r<24>;
  .reg .b64 %rd<8>;
  .shared .align 4 .b32 sum;
  ld.param.u64 %rd1, [data];
  mov.u32 %r1, %ctaid.x;
  mul.lo.u32 %r20, %r1, 37;
  rem.u32 %r20, %r20, 11;
  mad.lo.u32 %r20, %r20, 16, 16;
  mov.u32 %r2, %tid.x;
  mad.lo.u32 %r3, %r1, 977, %r2;
  mov.u32 %r4, 0;
spin:
  mad.lo.u32 %r3, %r3, 1664525, 1013904223;
  add.u32 %r4, %r4, 1;
  setp.lt.u32 %p1, %r4, %r20;
  @%p1 bra spin;
  atom.shared.add.u32 %r5, [sum], %r3;
  bar.sync 0;
  setp.ne.u32 %p2, %r2, 0;
  @%p2 bra done;
  ld.shared.u32 %r6, [sum];
  mul.wide.u32 %rd2, %r1, 4;
  add.u64 %rd3, %rd1, %rd2;
  st.global.u32 [%rd3+256], %r6;
  fence.acq_rel.gpu;
  atom.acq_rel.gpu.global.add.u32 %r7, [%rd1], 1;
  st.global.u32 [%rd3+1024], %r7;
  mov.u32 %r8, %nctaid.x;
  sub.u32 %r12, %r8, 1;
  setp.ne.u32 %p3, %r7, %r12;
  @%p3 bra done;
  fence.acq_rel.gpu;
  mov.u32 %r9, 0;
  mov.u32 %r10, 0;
fold:
  mul.wide.u32 %rd4, %r9, 4;
  add.u64 %rd5, %rd1, %rd4;
  ld.global.u32 %r11, [%rd5+256];
  mad.lo.u32 %r10, %r10, 31, %r11;
  add.u32 %r9, %r9, 1;
  setp.lt.u32 %p1, %r9, %r8;
  @%p1 bra fold;
  st.global.u32 [%rd1+4], %r10;
done:
  ret;
}

.visible .entry claims(.param .u64 data, .param .u32 ctas)
{
  .reg .pred %p<4>;
  .reg .b32 %r<24>;
  .reg .b64 %rd<4>;
  ld.param.u64 %rd1, [data];
  mov.u32 %r1, %ctaid.x;
  mul.lo.u32 %r20, %r1, 37;
  rem.u32 %r20, %r20, 11;
  mad.lo.u32 %r20, %r20, 16, 16;
  mov.u32 %r2, %tid.x;
  mov.u32 %r3, %ntid.x;
  mad.lo.u32 %r4, %r1, %r3, %r2;
  mov.u32 %r5, %r4;
  mov.u32 %r6, 0;
spin:
  mad.lo.u32 %r5, %r5, 1664525, 1013904223;
  add.u32 %r6, %r6, 1;
  setp.lt.u32 %p1, %r6, %r20;
  @%p1 bra spin;
  red.global.xor.b32 [%rd1+8], %r5;
  and.b32 %r7, %r5, 7;
  setp.ne.u32 %p2, %r7, 0;
  @%p2 bra done;
  atom.global.cas.b32 %r8, [%rd1], -1, %r4;
  setp.ne.s32 %p3, %r8, -1;
  @%p3 bra done;
  atom.global.add.u32 %r9, [%rd1+4], 1;
  mul.wide.u32 %rd2, %r1, 4;
  add.u64 %rd3, %rd1, %rd2;
  st.global.u32 [%rd3+256], %r9;
done:
  ret;
}

.visible .entry relaxed_chain(.param .u64 data, .param .u32 ctas)
{
  .reg .pred %p<4>;
  .reg .b32 %r<24>;
  .reg .b64 %rd<4>;
  ld.param.u64 %rd1, [data];
  mov.u32 %r1, %ctaid.x;
  mul.lo.u32 %r20, %r1, 37;
  rem.u32 %r20, %r20, 11;
  mad.lo.u32 %r20, %r20, 16, 16;
  mov.u32 %r2, %tid.x;
  mov.u32 %r5, %r2;
  mov.u32 %r6, 0;
spin:
  mad.lo.u32 %r5, %r5, 1664525, 1013904223;
  add.u32 %r6, %r6, 1;
  setp.lt.u32 %p1, %r6, %r20;
  @%p1 bra spin;
  setp.ne.u32 %p2, %r2, 0;
  @%p2 bra done;
  ld.relaxed.gpu.global.u32 %r7, [%rd1];
  mad.lo.u32 %r7, %r7, 31, %r1;
  add.u32 %r7, %r7, 1;
  st.relaxed.gpu.global.u32 [%rd1], %r7;
  ld.volatile.global.u32 %r8, [%rd1+4];
  mul.wide.u32 %rd2, %r1, 4;
  add.u64 %rd3, %rd1, %rd2;
  st.global.u32 [%rd3+256], %r8;
  add.u32 %r8, %r8, 1;
  st.volatile.global.u32 [%rd1+4], %r8;
done:
  ret;
}

.visible .entry plain(.param .u64 data, .param .u32 ctas)
{
  .reg .pred %p<4>;
  .reg .b32 %r<24>;
  .reg .b64 %rd<4>;
  .shared .align 4 .b32 tile[64];
  ld.param.u64 %rd1, [data];
  mov.u32 %r1, %ctaid.x;
  mul.lo.u32 %r20, %r1, 37;
  rem.u32 %r20, %r20, 11;
  mad.lo.u32 %r20, %r20, 16, 16;
  mov.u32 %r2, %tid.x;
  mad.lo.u32 %r5, %r1, 64, %r2;
  mov.u32 %r6, 0;
spin:
  mad.lo.u32 %r5, %r5, 1664525, 1013904223;
  add.u32 %r6, %r6, 1;
  setp.lt.u32 %p1, %r6, %r20;
  @%p1 bra spin;
  mov.u32 %r7, tile;
  mad.lo.u32 %r8, %r2, 4, %r7;
  st.shared.u32 [%r8], %r5;
  bar.sync 0;
  griddepcontrol.launch_dependents;
  xor.b32 %r9, %r2, 1;
  mad.lo.u32 %r9, %r9, 4, %r7;
  ld.shared.u32 %r10, [%r9];
  mad.lo.u32 %r11, %r1, 64, %r2;
  mul.wide.u32 %rd2, %r11, 4;
  add.u64 %rd3, %rd1, %rd2;
  ld.global.u32 %r12, [%rd3];
  add.u32 %r10, %r10, %r12;
  add.u32 %r10, %r10, %r19;  // read before any write: zero in every CTA
  st.global.u32 [%rd3], %r10;
  mov.u32 %r19, %r5;
  ret;
}

.visible .entry faults(.param .u64 data, .param .u32 ctas)
{
  .reg .pred %p<4>;
  .reg .b32 %r<24>;
  .reg .b64 %rd<4>;
  ld.param.u64 %rd1, [data];
  mov.u32 %r1, %ctaid.x;
  mul.lo.u32 %r20, %r1, 37;
  rem.u32 %r20, %r20, 11;
  mad.lo.u32 %r20, %r20, 16, 16;
  mov.u32 %r2, %tid.x;
  mov.u32 %r5, %r2;
  mov.u32 %r6, 0;
spin:
  mad.lo.u32 %r5, %r5, 1664525, 1013904223;
  add.u32 %r6, %r6, 1;
  setp.lt.u32 %p1, %r6, %r20;
  @%p1 bra spin;
  rem.u32 %r8, %r1, 3;
  setp.ne.u32 %p2, %r8, 1;
  @%p2 bra count;
  st.global.u32 [%rd1+17408], %r5;
count:
  atom.global.add.u32 %r7, [%rd1], 1;
  ret;
}
)";

constexpr size_t kDataBytes = 16384;

// Everything a launch leaves that must not depend on its thread count.
struct Result {
  LaunchOutcome outcome;
  std::vector<uint8_t> memory;
};

// griddepcontrol needs sm_90.
std::string module_text() { return std::string(".version 8.0\n.target sm_90\n.address_size 64\n") + kKernels; }

// One buffer for every run, so that reports name the same addresses.
Result run(const Module& module, const char* kernel, uint32_t ctas, uint64_t seed, int threads, int32_t first_word) {
  static DeviceBuffer data(kDataBytes);
  std::memset(data.as<uint8_t>(), 0, kDataBytes);
  std::memcpy(data.as<uint8_t>(), &first_word, sizeof first_word);
  LaunchRequest r;
  r.kernel = module.find_kernel(kernel);
  r.module = &module;
  r.model = find_device_model("a100");
  r.grid = {ctas, 1, 1};
  r.block = {64, 1, 1};
  r.seed = seed;
  r.threads = threads;
  r.record_overlap = true;
  r.params.assign(r.kernel->param_bytes, 0);
  const uint64_t address = data.address();
  std::memcpy(r.params.data() + r.kernel->params[0].offset, &address, sizeof address);
  std::memcpy(r.params.data() + r.kernel->params[1].offset, &ctas, sizeof ctas);
  Result out{run_launch(r), {}};
  out.memory.assign(data.as<uint8_t>(), data.as<uint8_t>() + kDataBytes);
  return out;
}

bool same_counters(const Counters& a, const Counters& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where `got` differs from `want`, or "".
std::string difference(const Result& want, const Result& got, bool compare_memory) {
  const LaunchOutcome &w = want.outcome, &g = got.outcome;
  if (g.fault != w.fault) return "fault " + std::to_string(int(g.fault)) + ", not " + std::to_string(int(w.fault));
  if (g.report != w.report) return "report \"" + g.report + "\", not \"" + w.report + "\"";
  if (compare_memory && got.memory != want.memory) return "global memory";
  if (g.warp_instructions != w.warp_instructions || g.lane_instructions != w.lane_instructions) {
    return "instruction counts";
  }
  if (!same_counters(g.counters.total, w.counters.total)) return "total counters";
  if (g.counters.per_cta.size() != w.counters.per_cta.size()) return "per-CTA counter count";
  for (size_t i = 0; i < w.counters.per_cta.size(); ++i) {
    if (!same_counters(g.counters.per_cta[i], w.counters.per_cta[i])) return "counters of CTA " + std::to_string(i);
  }
  if (g.counters.unique_read_bytes != w.counters.unique_read_bytes ||
      g.counters.unique_written_bytes != w.counters.unique_written_bytes) {
    return "distinct bytes";
  }
  if (!(g.overlap == w.overlap)) return "dependent-launch log";
  return "";
}

TEST(ParallelCtas, EveryThreadCountGivesTheSerialResult) {
  const auto module = parse(module_text());
  struct Case {
    const char* kernel;
    uint32_t ctas;
    int32_t first_word;  // the claims' `found` starts at -1
  };
  const Case cases[] = {
      {"last_cta_root", 48, 0},
      {"claims", 48, -1},
      {"relaxed_chain", 48, 0},
      {"plain", 48, 0},
      {"plain", 1, 0},
  };
  for (const Case& c : cases) {
    for (uint64_t seed : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(c.kernel) + ", " + std::to_string(c.ctas) + " CTAs, seed " + std::to_string(seed));
      const Result serial = run(*module, c.kernel, c.ctas, seed, 1, c.first_word);
      ASSERT_EQ(serial.outcome.fault, LaunchOutcome::Fault::kOk) << serial.outcome.report;
      for (int threads : {2, 3}) {
        EXPECT_EQ(difference(serial, run(*module, c.kernel, c.ctas, seed, threads, c.first_word), true), "")
            << threads << " threads";
      }
    }
  }
}

// The cross-CTA kernels above show the CTA order, so the comparison is not
// of values every order gives.
TEST(ParallelCtas, TheCrossCtaKernelsShowTheOrder) {
  const auto module = parse(module_text());
  for (const char* kernel : {"last_cta_root", "claims", "relaxed_chain"}) {
    const int32_t first = std::string(kernel) == "claims" ? -1 : 0;
    EXPECT_NE(run(*module, kernel, 48, 1, 1, first).memory, run(*module, kernel, 48, 2, 1, first).memory) << kernel;
  }
}

// Several CTAs fault; the report is that of the first in the order, with
// the counters of the CTAs up to it, however many threads ran them.
TEST(ParallelCtas, AFaultIsTheFirstInTheOrderWhateverTheThreads) {
  const auto module = parse(module_text());
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Result serial = run(*module, "faults", 48, seed, 1, 0);
    ASSERT_EQ(serial.outcome.fault, LaunchOutcome::Fault::kIllegalAddress) << serial.outcome.report;
    EXPECT_NE(serial.outcome.report.find("write of 4 bytes"), std::string::npos) << serial.outcome.report;
    // More threads than cores too: a later CTA then often faults first.
    for (int threads : {2, 4}) {
      // Memory may also hold writes of CTAs after the faulting one.
      EXPECT_EQ(difference(serial, run(*module, "faults", 48, seed, threads, 0), false), "") << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quorl::sim::testing
