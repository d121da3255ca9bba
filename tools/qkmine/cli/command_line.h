// qkmine's command line, read by CLI11: each command's options with their
// help and defaults (`qkmine <command> --help`), the usage line made from
// them, `qkmine --version`, and `--config FILE` (CLI11's config files: a
// [command] section of `name = value` lines; options given on the command
// line win). CLI11 checks what an option says of itself (its range, the
// options it needs or excludes) and stores its value, typed, in the
// command's options struct; each command then checks how the values fit
// together, so a usage error names the rule and ends with the usage.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>


namespace qkmine {

// Puts an option's value, given and checked, in its field of the command's
// options (into()).
using StoreValue = std::function<void(const CLI::Option&)>;

// `field` takes the option's value: a number by qkmine's rules
// (core/numbers.h, the rules its check was written in; nullopt if malformed
// where no check refused it), a flag's true or false, every value of a
// repeatable option. A field whose option was not given keeps what it holds.
StoreValue into(std::optional<int64_t>& field);
StoreValue into(std::optional<uint64_t>& field);
StoreValue into(std::optional<double>& field);
StoreValue into(std::optional<std::string>& field);
StoreValue into(bool& flag);
StoreValue into(std::vector<std::string>& values);

struct OptionSpec {
  std::string name;        // without the dashes: "seed-a"
  const char* value_name;  // "X" as --help shows it; null for a flag
  std::string help;
  StoreValue store;        // where its value goes: into(options.field)
  std::string default_text = "";  // --help shows it
  bool repeatable = false;         // may be given several times (a std::vector field)
  CLI::Validator check = {};       // the value's type and range (option_checks.h); none: any text
  std::vector<std::string> needs = {};     // options (without dashes) it cannot go without
  std::vector<std::string> excludes = {};  // options it cannot go with
};

struct CommandSpec {
  std::string name;   // "mine"
  std::string about;  // one line in `qkmine --help`
  std::string notes;  // how the options combine, the exit statuses: in --help after the usage line
  std::vector<OptionSpec> options;
  // Runs the command on the options the specs stored into; its exit status.
  std::function<int()> run;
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
