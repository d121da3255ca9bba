// Which registers a kernel may read before writing them: the slots every CTA
// zeroes, so that a CTA never sees what the thread's previous CTA left. A
// slot the analysis misses reads stale values; one it adds only costs time.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sim/ptx/unwritten_reads.h"
#include "sim/tests/interpreter/ptx_harness.h"

namespace quorl::sim::testing {
namespace {

std::set<std::string> unwritten_names(const std::string& body) {
  const std::string ptx = std::string(kPtxHeader) +
                          ".visible .entry k(.param .u64 out)\n{\n"
                          "  .reg .pred %p<4>;\n  .reg .b32 %r<10>;\n  .reg .b64 %rd<10>;\n"
                          "  ld.param.u64 %rd1, [out];\n" +
                          body + "}\n";
  const auto module = parse(ptx);
  const Kernel& k = *module->find_kernel("k");
  EXPECT_EQ(unwritten_reads(k), k.unwritten_reads) << "the decoder keeps the analysis' result";
  std::set<std::string> names;
  for (uint32_t slot : k.unwritten_reads) names.insert(k.slot_names[slot]);
  return names;
}

TEST(UnwrittenReads, ThePathsThatReadBeforeAnyWrite) {
  struct Case {
    const char* what;
    const char* body;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"written first", "  mov.u32 %r1, 5;\n  st.global.u32 [%rd1], %r1;\n", {}},
      {"read, then written", "  add.u32 %r2, %r1, 1;\n  mov.u32 %r1, 0;\n  st.global.u32 [%rd1], %r2;\n", {"%r1"}},
      {"a branch skips the write",
       "  mov.u32 %r1, %tid.x;\n  setp.eq.u32 %p1, %r1, 0;\n  @%p1 bra skip;\n  mov.u32 %r3, 1;\n"
       "skip:\n  st.global.u32 [%rd1], %r3;\n",
       {"%r3"}},
      {"both arms write",
       "  mov.u32 %r1, %tid.x;\n  setp.eq.u32 %p1, %r1, 0;\n  @%p1 bra other;\n  mov.u32 %r3, 1;\n"
       "  bra join;\nother:\n  mov.u32 %r3, 2;\njoin:\n  st.global.u32 [%rd1], %r3;\n",
       {}},
      {"a guarded write",
       "  mov.u32 %r1, %tid.x;\n  setp.eq.u32 %p1, %r1, 0;\n  @%p1 mov.u32 %r3, 1;\n"
       "  st.global.u32 [%rd1], %r3;\n",
       {"%r3"}},
      {"a loop's counter set before it",
       "  mov.u32 %r2, 0;\nloop:\n  add.u32 %r2, %r2, 1;\n  setp.lt.u32 %p1, %r2, 4;\n  @%p1 bra loop;\n"
       "  st.global.u32 [%rd1], %r2;\n",
       {}},
      {"a loop's counter never set",
       "loop:\n  add.u32 %r2, %r2, 1;\n  setp.lt.u32 %p1, %r2, 4;\n  @%p1 bra loop;\n"
       "  st.global.u32 [%rd1], %r2;\n",
       {"%r2"}},
      {"written late in a loop, read early",
       "  mov.u32 %r2, 0;\nloop:\n  st.global.u32 [%rd1], %r5;\n  mov.u32 %r5, %r2;\n  add.u32 %r2, %r2, 1;\n"
       "  setp.lt.u32 %p1, %r2, 4;\n  @%p1 bra loop;\n",
       {"%r5"}},
      {"an exit on one path", "  mov.u32 %r1, %tid.x;\n  setp.eq.u32 %p1, %r1, 0;\n  @%p1 bra out;\n  mov.u32 %r3, 1;\n"
       "  st.global.u32 [%rd1], %r3;\n  ret;\nout:\n  st.global.u32 [%rd1], %r4;\n",
       {"%r4"}},
      {"after ret, where no branch leads", "  ret;\n  st.global.u32 [%rd1], %r4;\n", {}},
      {"a load's address", "  ld.global.u32 %r1, [%rd5];\n  st.global.u32 [%rd1], %r1;\n", {"%rd5"}},
      {"a guard", "  @%p2 st.global.u32 [%rd1], %r1;\n", {"%p2", "%r1"}},
      {"the carry flag", "  addc.u32 %r1, 1, 2;\n  st.global.u32 [%rd1], %r1;\n", {"CC.CF"}},
      {"a vector load's elements", "  ld.global.v2.u32 {%r1, %r2}, [%rd1];\n  add.u32 %r3, %r1, %r2;\n"
       "  st.global.u32 [%rd1], %r3;\n",
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(unwritten_names(c.body), c.want) << c.what;
}

}  // namespace
}  // namespace quorl::sim::testing
