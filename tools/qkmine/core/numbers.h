// qkmine's reading of numbers and lists in text: integers in decimal or
// 0x-hex, unsigned ones without a sign. The command line's checks
// (cli/option_checks.h) and the per-device lists (device_settings.h) read
// their values by these rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qkmine {

// qkmine's reading of one value: integers in decimal or 0x-hex, unsigned
// ones without a sign, numbers finite decimals; nullopt when malformed.
std::optional<int64_t> parse_integer(const std::string& text);
std::optional<uint64_t> parse_u64(const std::string& text);
std::optional<double> parse_number(const std::string& text);
// The items of a comma list, empty ones kept ("" is one empty item), for
// each list option to check by its own rule.
std::vector<std::string> list_items(const std::string& text);

}  // namespace qkmine
