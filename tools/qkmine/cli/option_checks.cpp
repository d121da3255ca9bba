#include "tools/qkmine/cli/option_checks.h"

#include <string>

#include "tools/qkmine/core/numbers.h"

namespace qkmine {
namespace {

std::string number_text(double v) {
  std::string t = std::to_string(v);
  t.erase(t.find_last_not_of('0') + 1);
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

}  // namespace

CLI::Validator integer_in(int64_t lo, int64_t hi) {
  const std::string rule = "takes an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, rule](std::string& text) {
        const auto v = parse_integer(text);
        return v && *v >= lo && *v <= hi ? std::string() : rule;
      },
      "");
}

CLI::Validator unsigned_from(uint64_t lo) {
  const std::string rule = lo == 0 ? std::string("takes an unsigned integer")
                                   : "takes an unsigned integer of at least " + std::to_string(lo);
  return CLI::Validator(
      [lo, rule](std::string& text) {
        const auto v = parse_u64(text);
        return v && *v >= lo ? std::string() : rule;
      },
      "");
}

CLI::Validator number_above(double lo, bool or_equal, const char* unit) {
  const std::string rule = std::string("takes a number of ") + unit + (or_equal ? " from " : " above ") + number_text(lo);
  return CLI::Validator(
      [lo, or_equal, rule](std::string& text) {
        const auto v = parse_number(text);
        return v && (or_equal ? *v >= lo : *v > lo) ? std::string() : rule;
      },
      "");
}

}  // namespace qkmine
