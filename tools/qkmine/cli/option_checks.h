// CLI11 validators for qkmine's typed values, read by qkmine's rules
// (core/numbers.h): a value out of range is refused while the command line
// is read, as "--NAME: takes ...".
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>

namespace qkmine {

// An integer from `lo` to `hi`.
CLI::Validator integer_in(int64_t lo, int64_t hi);
// An unsigned integer of at least `lo`.
CLI::Validator unsigned_from(uint64_t lo);
// A number above `lo`, or with `or_equal` at least `lo`; `unit` names it
// ("seconds").
CLI::Validator number_above(double lo, bool or_equal, const char* unit);

}  // namespace qkmine
