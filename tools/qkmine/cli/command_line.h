// qkmine's command line, read by CLI11: each command's options with their
// help and defaults (`qkmine <command> --help`), the usage line made from
// them, `qkmine --version`, and `--config FILE` (CLI11's config files: a
// [command] section of `name = value` lines; options given on the command
// line win). CLI11 checks what an option says of itself (its range, the
// options it needs or excludes); each command then checks how the values
// fit together, so a usage error names the rule and ends with the usage.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/qkmine/cli/option_values.h"

namespace qkmine {

struct OptionSpec {
  std::string name;        // without the dashes: "seed-a"
  const char* value_name;  // "X" as --help shows it; null for a flag
  std::string help;
  std::string default_text = "";  // --help shows it
  bool repeatable = false;         // may be given several times (OptionValues::texts)
  CLI::Validator check = {};       // the value's type and range (option_checks.h); none: any text
  std::vector<std::string> needs = {};     // options (without dashes) it cannot go without
  std::vector<std::string> excludes = {};  // options it cannot go with
};

struct CommandSpec {
  std::string name;   // "mine"
  std::string about;  // one line in `qkmine --help`
  std::string notes;  // how the options combine, the exit statuses: in --help after the usage line
  std::vector<OptionSpec> options;
  std::function<int(const OptionValues&)> run;
};

// Reads argv, runs the command it names and returns the exit status: the
// command's own, 0 for --help and --version, kExitUsage for an unknown
// command or option, a repeated option, an option without its value or an
// unreadable config file.
// `version` is what --version prints.
int run_command_line(int argc, const char* const* argv, const std::vector<CommandSpec>& commands,
                     const std::string& version);

// "qkmine <command>: <why>", then the command's usage line, on stderr;
// kExitUsage.
int usage_error(const std::string& command, const std::string& why);

}  // namespace qkmine
