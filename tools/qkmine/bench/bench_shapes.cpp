#include "tools/qkmine/bench/bench_shapes.h"

#include <cstdio>

#include "rules/shape_check.h"
#include "tools/qkmine/core/numbers.h"

namespace qkmine {

std::string parse_shapes(const std::string& text, std::vector<BenchShape>& shapes) {
  shapes.clear();
  for (const std::string& item : list_items(text)) {
    BenchShape s{};
    int used = 0;
    if (std::sscanf(item.c_str(), "%dx%dx%d%n", &s.m, &s.n, &s.k, &used) != 3 || used != int(item.size())) {
      return "--shapes takes MxNxK[,MxNxK...], e.g. 8192x8192x2048";
    }
    const int32_t label = 0;
    if (quorl::check_shape(s.m, s.n, s.k, &label, &label) != quorl::ShapeFault::kNone) {
      return "unsupported shape " + item + ": m a positive multiple of 128, n of 256, k of 64, "
             "and m*k, n*k each 1024 * 2^L bytes";
    }
    shapes.push_back(s);
  }
  return "";
}

}  // namespace qkmine
