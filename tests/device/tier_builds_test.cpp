// Which builds the device tests run, from the lists of builds compiled and
// selected and the device's compute capability (tests/support/tier_builds.h):
// a library of one build runs what it has and leaves the rest to skips.
// Needs no GPU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tier_builds.h"

namespace quorl::test {
namespace {

constexpr const char* kAll = "sm89,sm120a,h100tma,fallback";

std::string names(const std::vector<BuildName>& builds) {
  std::string out;
  for (const BuildName& b : builds) out += (out.empty() ? "" : ",") + std::string(b.name);
  return out;
}

TEST(TierBuilds, ListsSplitOnCommasAndSemicolonsAndMatchWholeNames) {
  EXPECT_TRUE(listed_in("sm89;sm120a", "sm120a"));
  EXPECT_TRUE(listed_in("h100tma,fallback", "h100tma"));
  EXPECT_TRUE(listed_in("fallback", "fallback"));
  EXPECT_FALSE(listed_in("sm120a", "sm120"));
  EXPECT_FALSE(listed_in("h100tma", "h100"));
  EXPECT_FALSE(listed_in("", "fallback"));
  EXPECT_FALSE(listed_in("fallback", ""));
}

TEST(TierBuilds, ABuildLeftOutSaysSoAndACompiledOneSaysNothing) {
  EXPECT_EQ(why_not_compiled("fallback", kAll), "");
  EXPECT_EQ(why_not_compiled("sm89", "h100tma"),
            "sm89 is not compiled into this library (QK_BUILDS=h100tma)");
}

struct OwnCase {
  int cc;
  const char* selected;
  const char* compiled;
  const char* expected;
};

TEST(TierBuilds, OwnBuildsAreTheDevicesThenFallbackAmongSelectedAndCompiled) {
  const OwnCase cases[] = {
      {80, "", kAll, "fallback"},
      {86, "", kAll, "fallback"},
      {89, "", kAll, "sm89,fallback"},
      {90, "", kAll, "h100tma,fallback"},
      {120, "", kAll, "sm120a,fallback"},
      {75, "", kAll, ""},
      {0, "", kAll, ""},  // properties unknown
      // The simulated tier keeps each part to its own build.
      {90, "h100tma", kAll, "h100tma"},
      {80, "fallback", kAll, "fallback"},
      // A library of one build.
      {90, "h100tma", "h100tma", "h100tma"},
      {90, "", "h100tma", "h100tma"},
      {90, "", "fallback", "fallback"},
      {89, "sm89", "fallback", ""},
      {120, "", "sm89", ""},
  };
  for (const OwnCase& c : cases) {
    EXPECT_EQ(names(own_builds(c.cc, c.selected, c.compiled)), c.expected)
        << "cc " << c.cc << " selected '" << c.selected << "' compiled '" << c.compiled << "'";
  }
}

struct BorrowCase {
  const char* build;
  int cc;
  bool sm120a_on_sm90;
  const char* compiled;
  const char* why;  // a part of the reason; empty when borrowed
};

TEST(TierBuilds, BorrowingNeedsADeviceThatRunsTheCodeAndTheBuildCompiled) {
  const BorrowCase cases[] = {
      {"sm89", 90, false, kAll, ""},
      {"sm89", 120, false, kAll, ""},
      {"sm89", 89, false, kAll, "newer than cc 8.9"},
      {"sm89", 80, false, kAll, "newer than cc 8.9"},
      {"sm89", 90, false, "h100tma", "sm89 is not compiled"},
      {"sm120a", 120, false, kAll, ""},
      {"sm120a", 90, true, kAll, ""},
      {"sm120a", 90, false, kAll, "QK_SM120A_ON_SM90=ON"},
      {"sm120a", 80, true, kAll, "no code for a cc 80 device"},
      {"sm120a", 90, true, "h100tma,sm89", "sm120a is not compiled"},
  };
  for (const BorrowCase& c : cases) {
    const std::string why = why_not_borrowed(c.build, c.cc, c.sm120a_on_sm90, c.compiled);
    SCOPED_TRACE(::testing::Message() << c.build << " on cc " << c.cc << " compiled '" << c.compiled
                                      << "': \"" << why << "\"");
    if (*c.why == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos);
    }
  }
}

struct SearchCase {
  int cc;
  const char* selected;
  const char* compiled;
  bool sm120a_on_sm90;
  const char* expected;
};

TEST(TierBuilds, SearchesRunTheOwnBuildsButHopperThenTheBorrowedOnes) {
  const SearchCase cases[] = {
      // Each simulated part of the full library.
      {80, "fallback", kAll, false, "fallback"},
      {89, "sm89", kAll, false, "sm89"},
      {90, "h100tma", kAll, false, "sm89"},
      {120, "sm120a", kAll, false, "sm120a,sm89"},
      // The GPU check's build on Hopper borrows sm120a too.
      {90, "", kAll, true, "fallback,sm120a,sm89"},
      // A library of one build: a Hopper part has no search build of its own.
      {90, "h100tma", "h100tma", false, ""},
      {120, "sm120a", "sm120a", false, "sm120a"},
      {80, "fallback", "fallback", false, "fallback"},
      {90, "", "fallback", false, "fallback"},
      {90, "h100tma", "sm89", false, "sm89"},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(names(search_builds(c.cc, c.selected, c.compiled, c.sm120a_on_sm90)), c.expected)
        << "cc " << c.cc << " selected '" << c.selected << "' compiled '" << c.compiled << "'";
  }
}

}  // namespace
}  // namespace quorl::test
