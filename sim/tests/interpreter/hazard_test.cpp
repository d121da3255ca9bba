// The shared-memory hazard check: two warps touching one shared word between
// two synchronisations, one of them writing, with nothing ordering them, is
// a race reported with both PTX lines, whatever order the scheduler picks;
// a barrier between them, strong accesses (atomics among them), or reads
// only are not.
#include <gtest/gtest.h>

#include "sim/tests/interpreter/ptx_harness.h"

namespace quorl::sim::testing {
namespace {

// Warp 0 writes word 0 (and its own words); warp 1 reads word 0. SYNC is
// replaced by a barrier or by nothing.
constexpr const char* kHandOff = R"(
.visible .entry handoff(.param .u64 out)
{
  .reg .pred %p<2>;
  .reg .b32 %r<8>;
  .reg .b64 %rd<4>;
  .shared .align 4 .b32 sh[64];
  ld.param.u64 %rd1, [out];
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, sh;
  setp.ge.u32 %p1, %r1, 32;
  @%p1 bra $reader;
  shl.b32 %r3, %r1, 2;
  add.u32 %r3, %r2, %r3;
  add.u32 %r4, %r1, 77;
  st.shared.u32 [%r3], %r4;
  SYNC
  ret;
$reader:
  SYNC
  ld.shared.u32 %r5, [%r2];
  mul.wide.u32 %rd2, %r1, 4;
  add.u64 %rd2, %rd1, %rd2;
  st.global.u32 [%rd2], %r5;
  ret;
}
)";

std::string hand_off(const char* sync) {
  std::string ptx = std::string(kPtxHeader) + kHandOff;
  for (size_t at; (at = ptx.find("SYNC")) != std::string::npos;) ptx.replace(at, 4, sync);
  return ptx;
}

TEST(Hazards, AMissingBarrierIsARaceNamingBothLinesForEverySeed) {
  const std::string ptx = hand_off("");
  auto module = parse(ptx);
  DeviceBuffer out(64 * 4);
  for (uint64_t seed = 0; seed < 16; ++seed) {
    const LaunchOutcome o = launch(*module, "handoff", {{1, 1, 1}, {64, 1, 1}, seed}, {out.address()});
    ASSERT_EQ(o.fault, LaunchOutcome::Fault::kRace) << "seed " << seed << ": " << o.report;
    EXPECT_NE(o.report.find(ptx_line(ptx, "st.shared.u32 [%r3], %r4;")), std::string::npos) << o.report;
    EXPECT_NE(o.report.find(ptx_line(ptx, "ld.shared.u32 %r5, [%r2];")), std::string::npos) << o.report;
    EXPECT_NE(o.report.find("kernel handoff"), std::string::npos) << o.report;
  }
}

TEST(Hazards, WithTheBarrierTheReaderSeesTheWriteForEverySeed) {
  auto module = parse(hand_off("bar.sync 0;"));
  DeviceBuffer out(64 * 4);
  for (uint64_t seed = 0; seed < 16; ++seed) {
    const LaunchOutcome o = launch(*module, "handoff", {{1, 1, 1}, {64, 1, 1}, seed}, {out.address()});
    ASSERT_EQ(o.fault, LaunchOutcome::Fault::kOk) << "seed " << seed << ": " << o.report;
    for (uint32_t t = 32; t < 64; ++t) EXPECT_EQ(out.as<uint32_t>()[t], 77u) << "seed " << seed;
  }
}

// Every thread stores to one word: within a warp the lanes are one access,
// across warps nothing orders the stores.
constexpr const char* kSameWord = R"(
.visible .entry same_word()
{
  .reg .b32 %r1;
  .shared .align 4 .b32 word;
  mov.u32 %r1, %tid.x;
  st.shared.u32 [word], %r1;
  ret;
}
)";

TEST(Hazards, TwoWarpsWritingOneWordRaceAndOneWarpDoesNot) {
  const std::string ptx = std::string(kPtxHeader) + kSameWord;
  auto module = parse(ptx);
  for (uint64_t seed = 0; seed < 4; ++seed) {
    const LaunchOutcome two = launch(*module, "same_word", {{1, 1, 1}, {64, 1, 1}, seed}, {});
    EXPECT_EQ(two.fault, LaunchOutcome::Fault::kRace) << two.report;
    EXPECT_NE(two.report.find(ptx_line(ptx, "st.shared.u32 [word], %r1;")), std::string::npos) << two.report;
    const LaunchOutcome one = launch(*module, "same_word", {{1, 1, 1}, {32, 1, 1}, seed}, {});
    EXPECT_EQ(one.fault, LaunchOutcome::Fault::kOk) << one.report;
  }
}

// Four warps: atomics on one word, reads of a word written before the
// barrier, and a word each warp writes in turn with barriers between.
constexpr const char* kOrdered = R"(
.visible .entry ordered(.param .u64 out)
{
  .reg .pred %p<4>;
  .reg .b32 %r<12>;
  .reg .b64 %rd<4>;
  .shared .align 4 .b32 counter;
  .shared .align 4 .b32 shared_in;
  .shared .align 4 .b32 turn;
  ld.param.u64 %rd1, [out];
  mov.u32 %r1, %tid.x;
  shr.u32 %r2, %r1, 5;
  setp.eq.u32 %p1, %r1, 0;
  @%p1 st.shared.u32 [shared_in], 41;
  atom.shared.add.u32 %r3, [counter], 1;
  bar.sync 0;
  ld.shared.u32 %r4, [shared_in];
  ld.shared.u32 %r5, [counter];
  bar.sync 0;
  setp.eq.u32 %p2, %r2, 0;
  @%p2 st.shared.u32 [turn], 1;
  bar.sync 0;
  setp.eq.u32 %p3, %r2, 3;
  @%p3 st.shared.u32 [turn], 2;
  bar.sync 0;
  ld.shared.u32 %r6, [turn];
  mul.wide.u32 %rd2, %r1, 16;
  add.u64 %rd2, %rd1, %rd2;
  st.global.v4.u32 [%rd2], {%r4, %r5, %r6, %r3};
  ret;
}
)";

TEST(Hazards, AtomicsReadsAndBarrierOrderedWritesAreNotRaces) {
  auto module = parse(std::string(kPtxHeader) + kOrdered);
  DeviceBuffer out(128 * 16);
  for (uint64_t seed = 0; seed < 16; ++seed) {
    const LaunchOutcome o = launch(*module, "ordered", {{1, 1, 1}, {128, 1, 1}, seed}, {out.address()});
    ASSERT_EQ(o.fault, LaunchOutcome::Fault::kOk) << "seed " << seed << ": " << o.report;
    std::vector<bool> seen(128, false);
    for (uint32_t t = 0; t < 128; ++t) {
      const uint32_t* row = out.as<uint32_t>() + t * 4;
      EXPECT_EQ(row[0], 41u);
      EXPECT_EQ(row[1], 128u);
      EXPECT_EQ(row[2], 2u);
      ASSERT_LT(row[3], 128u);
      EXPECT_FALSE(seen[row[3]]) << "two atomics returned " << row[3];
      seen[row[3]] = true;
    }
  }
}

// Warp 0 runs FIRST on one word, warp 1 runs SECOND, nothing between them.
constexpr const char* kTwoAccesses = R"(
.visible .entry two_accesses(.param .u64 out)
{
  .reg .pred %p<2>;
  .reg .b32 %r<8>;
  .shared .align 4 .b32 word;
  mov.u32 %r1, %tid.x;
  mov.u32 %r7, 5;
  setp.ge.u32 %p1, %r1, 32;
  @%p1 bra $second;
  FIRST
  ret;
$second:
  SECOND
  ret;
}
)";

// By the PTX memory model two morally strong accesses (atomics, and
// volatile, relaxed, acquire or release loads and stores) never race; a weak
// one races with any unordered conflicting access.
TEST(Hazards, StrongAccessesDoNotRaceWithEachOtherAndWeakOnesDo) {
  struct Case {
    const char *first, *second;
    bool race;
  };
  const Case cases[] = {
      {"atom.shared.add.u32 %r5, [word], 1;", "ld.volatile.shared.u32 %r5, [word];", false},
      {"atom.shared.add.u32 %r5, [word], 1;", "ld.relaxed.cta.shared.u32 %r5, [word];", false},
      {"st.relaxed.cta.shared.u32 [word], 1;", "ld.acquire.cta.shared.u32 %r5, [word];", false},
      {"st.volatile.shared.u32 [word], 1;", "atom.shared.exch.b32 %r5, [word], 2;", false},
      {"st.release.cta.shared.u32 [word], 1;", "st.volatile.shared.u32 [word], 2;", false},
      // the compare-and-swap loop's read and swap, in both warps
      {"ld.volatile.shared.u32 %r5, [word]; atom.shared.cas.b32 %r6, [word], %r5, %r7;",
       "ld.volatile.shared.u32 %r5, [word]; atom.shared.cas.b32 %r6, [word], %r5, %r7;", false},
      {"st.shared.u32 [word], 1;", "ld.volatile.shared.u32 %r5, [word];", true},
      {"atom.shared.add.u32 %r5, [word], 1;", "ld.shared.u32 %r5, [word];", true},
      {"st.volatile.shared.u32 [word], 1;", "st.shared.u32 [word], 2;", true},
      // a weak read, then a strong one of the same word: the weak one still races
      {"ld.shared.u32 %r5, [word]; ld.volatile.shared.u32 %r6, [word];", "atom.shared.add.u32 %r5, [word], 1;",
       true},
  };
  for (const Case& c : cases) {
    std::string ptx = std::string(kPtxHeader) + kTwoAccesses;
    ptx.replace(ptx.find("FIRST"), 5, c.first);
    ptx.replace(ptx.find("SECOND"), 6, c.second);
    auto module = parse(ptx);
    for (uint64_t seed = 0; seed < 8; ++seed) {
      const LaunchOutcome o = launch(*module, "two_accesses", {{1, 1, 1}, {64, 1, 1}, seed}, {0});
      EXPECT_EQ(o.fault, c.race ? LaunchOutcome::Fault::kRace : LaunchOutcome::Fault::kOk)
          << c.first << " / " << c.second << ", seed " << seed << ": " << o.report;
    }
  }
}

// A grid whose CTAs each reduce by shared atomics and barriers, then add
// their sum into one global word: the same answer in every CTA order.
constexpr const char* kReduce = R"(
.visible .entry reduce(.param .u64 total, .param .u64 partials)
{
  .reg .pred %p<2>;
  .reg .b32 %r<12>;
  .reg .b64 %rd<6>;
  .shared .align 4 .b32 sum;
  ld.param.u64 %rd1, [total];
  ld.param.u64 %rd2, [partials];
  mov.u32 %r1, %tid.x;
  mov.u32 %r2, %ctaid.x;
  mov.u32 %r3, %ntid.x;
  mad.lo.u32 %r4, %r2, %r3, %r1;
  mul.lo.u32 %r5, %r4, %r4;
  setp.eq.u32 %p1, %r1, 0;
  @%p1 st.shared.u32 [sum], 0;
  bar.sync 0;
  atom.shared.add.u32 %r6, [sum], %r5;
  bar.sync 0;
  @!%p1 bra $done;
  ld.shared.u32 %r7, [sum];
  atom.global.add.u32 %r8, [%rd1], %r7;
  mul.wide.u32 %rd3, %r2, 4;
  add.u64 %rd3, %rd2, %rd3;
  st.global.u32 [%rd3], %r7;
$done:
  ret;
}
)";

TEST(Hazards, ACorrectKernelGivesOneResultForEverySeed) {
  auto module = parse(std::string(kPtxHeader) + kReduce);
  DeviceBuffer total(4), partials(8 * 4);
  uint32_t want_total = 0, want_partial[8] = {};
  for (uint32_t i = 0; i < 8 * 96; ++i) {
    want_total += i * i;
    want_partial[i / 96] += i * i;
  }
  for (uint64_t seed = 0; seed < 16; ++seed) {
    total.as<uint32_t>()[0] = 0;
    const LaunchOutcome o =
        launch(*module, "reduce", {{8, 1, 1}, {96, 1, 1}, seed}, {total.address(), partials.address()});
    ASSERT_EQ(o.fault, LaunchOutcome::Fault::kOk) << "seed " << seed << ": " << o.report;
    EXPECT_EQ(total.as<uint32_t>()[0], want_total) << "seed " << seed;
    for (int c = 0; c < 8; ++c) EXPECT_EQ(partials.as<uint32_t>()[c], want_partial[c]) << "seed " << seed;
  }
}

}  // namespace
}  // namespace quorl::sim::testing
