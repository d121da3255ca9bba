// Host rules of the library frame: the choice of build, the shapes a context
// accepts, environment switches and the L2 window.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cuda/frame/l2_window.h"
#include "cuda/tuning/switch_rules.h"
#include "cuda/tuning/tuning.h"
#include "rules/shape_check.h"
#include "rules/variant_choice.h"
#include "quorl_kernel.h"

namespace quorl {
namespace {

TEST(VariantChoice, EnvironmentNamesWinExactly) {
  struct Case {
    const char* value;
    int expected;  // on a device of compute capability 8.6
  };
  const Case cases[] = {
      {"sm89", QK_VARIANT_SM89},       {"sm_89", QK_VARIANT_SM89},
      {"sm120a", QK_VARIANT_SM120A},   {"sm_120a", QK_VARIANT_SM120A},
      {"h100tma", QK_VARIANT_H100TMA}, {"h100", QK_VARIANT_H100TMA},
      {"sm90a", QK_VARIANT_H100TMA},   {"sm_90a", QK_VARIANT_H100TMA},
      {"fallback", QK_VARIANT_FALLBACK},
      // Not exact names: ignored, the device decides.
      {"SM89", QK_VARIANT_FALLBACK},   {"", QK_VARIANT_FALLBACK},
      {"sm89 ", QK_VARIANT_FALLBACK},  {"auto", QK_VARIANT_FALLBACK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_variant(c.value, true, 8, 6), c.expected) << '"' << c.value << '"';
  }
  EXPECT_EQ(choose_variant("SM89", true, 8, 9), QK_VARIANT_SM89);
  EXPECT_EQ(forced_variant(nullptr), -1);
  EXPECT_EQ(forced_variant("sm_90a"), QK_VARIANT_H100TMA);
}

TEST(VariantChoice, ComputeCapabilityDecidesWhenUnset) {
  struct Case {
    int major, minor, expected;
  };
  const Case cases[] = {
      {8, 0, QK_VARIANT_FALLBACK},  {8, 6, QK_VARIANT_FALLBACK}, {8, 7, QK_VARIANT_FALLBACK},
      {8, 9, QK_VARIANT_SM89},      {9, 0, QK_VARIANT_H100TMA},  {9, 1, QK_VARIANT_H100TMA},
      {10, 0, QK_VARIANT_FALLBACK}, {12, 0, QK_VARIANT_SM120A},  {12, 1, QK_VARIANT_SM120A},
      {7, 5, QK_VARIANT_FALLBACK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_variant(nullptr, true, c.major, c.minor), c.expected)
        << c.major << "." << c.minor;
  }
  EXPECT_EQ(choose_variant(nullptr, false, 9, 0), QK_VARIANT_FALLBACK) << "failed query";
}

TEST(ShapeCheck, AcceptsWhatTheKernelsHandleAndNothingElse) {
  const int32_t labels[1] = {0};
  struct Case {
    int m, n, k;
    ShapeFault expected;
  };
  const Case cases[] = {
      {128, 256, 64, ShapeFault::kNone},      {128, 256, 128, ShapeFault::kNone},
      {8192, 8192, 2048, ShapeFault::kNone},  {256, 512, 2048, ShapeFault::kNone},
      {0, 256, 128, ShapeFault::kRows},       {-128, 256, 128, ShapeFault::kRows},
      {192, 256, 128, ShapeFault::kRows},     {128, 128, 128, ShapeFault::kCols},
      {128, 0, 128, ShapeFault::kCols},       {128, 256, 32, ShapeFault::kDepth},
      {128, 256, 0, ShapeFault::kDepth},      {128, 256, 96, ShapeFault::kDepth},
      {384, 256, 128, ShapeFault::kChunksA},  {128, 768, 128, ShapeFault::kChunksB},
      {128, 256, 192, ShapeFault::kChunksA},
      // 65535 tile columns fill a grid's y extent; one more cannot launch.
      {128, 65535 * 256, 64, ShapeFault::kChunksB},  {128, 1 << 24, 64, ShapeFault::kCols},
      {128, 1 << 23, 64, ShapeFault::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_shape(c.m, c.n, c.k, labels, labels), c.expected)
        << c.m << "x" << c.n << "x" << c.k;
  }
  EXPECT_EQ(check_shape(128, 256, 128, nullptr, labels), ShapeFault::kNullLabels);
  EXPECT_EQ(check_shape(128, 256, 128, labels, nullptr), ShapeFault::kNullLabels);
}

TEST(EnvSwitch, OnlyNonZeroNumbersTurnASwitchOn) {
  struct Case {
    const char* value;
    int expected;
  };
  const Case cases[] = {{nullptr, 0}, {"", 0},  {"0", 0},  {"abc", 0}, {"1", 1},
                        {"2", 1},     {"-1", 1}, {"7x", 1}, {" 3", 1},  {"0x1", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(switch_value(c.value), c.expected) << (c.value ? c.value : "(unset)");
  }
}

// The environment a test hands a tuning source: set and unset at will.
struct FakeEnv {
  std::map<std::string, std::string>* vars;
  const char* operator()(const char* name) const {
    const auto it = vars->find(name);
    return it == vars->end() ? nullptr : it->second.c_str();
  }
};

TEST(Tuning, EveryDocumentedNameReachesItsField) {
  using gemm::CachePreference;
  struct Case {
    const char* name;
    const char* value;
    bool (*set)(const Tuning&);  // the field shows the value
  };
  const Case cases[] = {
      {"PERSIST_A_L2", "1", [](const Tuning& t) { return t.run.persist_a_l2; }},
      {"SKIP_BOUND", "0", [](const Tuning& t) { return t.run.skip_bound(); }},
      {"SEPARATE_BOUND", "", [](const Tuning& t) { return !t.run.fused_bound() && !t.run.skip_bound(); }},
      {"FUSED_BOUND", "0", [](const Tuning& t) { return !t.run.fused_bound() && !t.run.skip_bound(); }},
      {"SMEM_NOISE", "1", [](const Tuning& t) { return t.run.smem_noise; }},
      {"QUORL_BONLY_OVERLAP", "1", [](const Tuning& t) { return t.run.bonly_overlap; }},
      {"FUNC_CACHE_CONFIG", "l1", [](const Tuning& t) { return t.launch.cache_preference == CachePreference::kL1; }},
      {"SHMEM_CARVEOUT", "0", [](const Tuning& t) { return t.launch.shmem_carveout; }},
      {"QUORL_PERSISTENT_CTA_PER_SM", "3", [](const Tuning& t) { return t.launch.persistent_cta_per_sm == 3; }},
      {"QUORL_PERSISTENT_CTA_TOTAL", "99", [](const Tuning& t) { return t.launch.persistent_cta_total == 99; }},
      {"QUORL_HOPPER_TMA_PERSISTENT_CTAS_PER_SM", "2",
       [](const Tuning& t) { return t.launch.hopper_ctas_per_sm == 2; }},
  };
  std::map<std::string, std::string> vars;
  const Tuning unset = tuning_from(FakeEnv{&vars});
  for (const Case& c : cases) {
    EXPECT_FALSE(c.set(unset)) << c.name << " unset";
    vars = {{c.name, c.value}};
    EXPECT_TRUE(c.set(tuning_from(FakeEnv{&vars}))) << c.name << "=" << c.value;
  }
  EXPECT_TRUE(unset.run.fused_bound());
  EXPECT_EQ(unset.launch.hopper_ctas_per_sm, 1);
}

// What runs is read once; how launches are shaped follows the environment.
TEST(Tuning, RunChoicesAreReadOnceLaunchTuningAtEveryRead) {
  std::map<std::string, std::string> vars = {{"SMEM_NOISE", "1"}, {"SKIP_BOUND", ""},
                                             {"QUORL_HOPPER_TMA_PERSISTENT_CTAS_PER_SM", "2"}};
  const TuningSource<FakeEnv> source(FakeEnv{&vars});
  vars = {{"PERSIST_A_L2", "1"}, {"QUORL_BONLY_OVERLAP", "1"}, {"SHMEM_CARVEOUT", ""},
          {"QUORL_HOPPER_TMA_PERSISTENT_CTAS_PER_SM", "4"}};
  const Tuning later = source.read();
  EXPECT_TRUE(later.run.smem_noise) << "a later change has no effect";
  EXPECT_TRUE(later.run.skip_bound());
  EXPECT_FALSE(later.run.persist_a_l2);
  EXPECT_FALSE(later.run.bonly_overlap);
  EXPECT_TRUE(later.launch.shmem_carveout) << "read again";
  EXPECT_EQ(later.launch.hopper_ctas_per_sm, 4);
}

// A context's CTAs per multiprocessor beat the environment's on both
// persistent grids; 0 leaves the environment's in force.
TEST(Tuning, ContextCtasPerSmBeatTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    int context;  // qk_set_ctas_per_sm's value
    int sm120a, h100tma, grid_of_100;  // in force; sm120a's grid on 100 multiprocessors
  };
  const Case cases[] = {
      {{}, 0, 1, 1, 100},
      {{}, 2, 2, 2, 200},
      {{{"QUORL_PERSISTENT_CTA_PER_SM", "3"}, {"QUORL_HOPPER_TMA_PERSISTENT_CTAS_PER_SM", "4"}}, 0, 3, 4, 300},
      {{{"QUORL_PERSISTENT_CTA_PER_SM", "3"}, {"QUORL_HOPPER_TMA_PERSISTENT_CTAS_PER_SM", "4"}}, 1, 1, 1, 100},
      {{{"QUORL_PERSISTENT_CTA_TOTAL", "99"}}, 0, 1, 1, 99},
      {{{"QUORL_PERSISTENT_CTA_TOTAL", "99"}}, 2, 2, 2, 200},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars = c.env;
    const LaunchTuning t = with_ctas_per_sm(tuning_from(FakeEnv{&vars}).launch, c.context);
    EXPECT_EQ(ctas_per_sm_in_force(QK_VARIANT_SM120A, t), c.sm120a) << "context " << c.context;
    EXPECT_EQ(ctas_per_sm_in_force(QK_VARIANT_H100TMA, t), c.h100tma) << "context " << c.context;
    EXPECT_EQ(gemm::persistent_ctas(100, t.persistent_cta_per_sm, t.persistent_cta_total), c.grid_of_100)
        << "context " << c.context;
  }
  for (int build : {QK_VARIANT_SM89, QK_VARIANT_FALLBACK}) {
    EXPECT_EQ(ctas_per_sm_in_force(build, with_ctas_per_sm(LaunchTuning{}, 2)), 0) << build;
  }
  for (int build : {QK_VARIANT_SM89, QK_VARIANT_SM120A, QK_VARIANT_H100TMA, QK_VARIANT_FALLBACK}) {
    EXPECT_EQ(has_persistent_grid(build), build == QK_VARIANT_SM120A || build == QK_VARIANT_H100TMA) << build;
  }
}

TEST(Tuning, ProcessSourceReadsTheEnvironment) {
  ::setenv("SMEM_NOISE", "1", 1);
  const TuningSource<> source;
  ::setenv("SMEM_NOISE", "0", 1);
  EXPECT_TRUE(source.read().run.smem_noise) << "a later change has no effect";
  EXPECT_FALSE(read_tuning().run.smem_noise);
  ::unsetenv("SMEM_NOISE");
}

TEST(PersistWindow, CoversAUnlessTheDeviceCapsIt) {
  EXPECT_EQ(persist_window_bytes(1 << 20, 0), 1 << 20);
  EXPECT_EQ(persist_window_bytes(1 << 20, 1 << 27), 1 << 20);
  EXPECT_EQ(persist_window_bytes(1 << 28, 1 << 27), 1 << 27);
}

}  // namespace
}  // namespace quorl
