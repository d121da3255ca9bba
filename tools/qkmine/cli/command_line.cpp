#include "tools/qkmine/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <memory>

#include "tools/qkmine/cli/commands.h"
#include "tools/qkmine/cli/config_check.h"
#include "tools/qkmine/core/numbers.h"

namespace qkmine {
namespace {

constexpr const char* kTopUsage = "usage: qkmine <command> [options]   (qkmine <command> --help lists its options)\n";
constexpr size_t kUsageColumns = 100;

// Each command's usage line, made once its options are declared.
std::map<std::string, std::string>& usage_lines() {
  static std::map<std::string, std::string> lines;
  return lines;
}

// "usage: qkmine mine [--mode full|bonly] [--devices LIST|all|cpu] ...",
// from the options CLI11 holds for `sub`, wrapped to 100 columns.
std::string usage_line(const CLI::App& sub) {
  std::string text = "usage: qkmine " + sub.get_name(), line = text;
  for (const CLI::Option* opt : sub.get_options()) {
    const std::string name = opt->get_name();
    if (name == "--help" || name.rfind("--", 0) != 0) continue;
    const std::string value = opt->get_type_name();
    const std::string part = " [" + name + (value.empty() ? "" : " " + value) + "]";
    if (line.size() + part.size() > kUsageColumns) {
      text += "\n        ";
      line = "        ";
    }
    text += part, line += part;
  }
  return text + "\n";
}

// --help starts with the command's usage line and what the command does,
// then how its options combine.
class UsageFirst : public CLI::Formatter {
 public:
  explicit UsageFirst(std::string usage, std::string notes = "")
      : usage_(std::move(usage)), notes_(std::move(notes)) {}
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_usage(const CLI::App* app, std::string) const override {
    return usage_ + app->get_description() + "\n" + (notes_.empty() ? "" : "\n" + notes_);
  }

 private:
  std::string usage_, notes_;
};

// "--name=value" names the option "--name".
std::string option_name(const std::string& arg) { return arg.substr(0, arg.find('=')); }

// What is wrong with the options CLI11 read for `sub`, or "".
std::string misuse(const CLI::App& top, const CLI::App& sub, const CommandSpec& spec) {
  // Unknown arguments fall through to the top level.
  for (const std::string& extra : top.remaining(true)) {
    if (extra.rfind("-", 0) == 0) return "unknown option " + option_name(extra);
    return "unexpected argument '" + extra + "'";
  }
  for (const OptionSpec& o : spec.options) {
    const CLI::Option* opt = sub.get_option("--" + o.name);
    if (opt->count() > 1 && !o.repeatable) return "--" + o.name + " given twice";
    for (const std::string& value : opt->results()) {
      if (o.value_name != nullptr && value.empty()) return "--" + o.name + " needs a value";
    }
  }
  return "";
}

// Once misuse() found nothing: every option given goes into its field
// ("json = false" in a config file leaves the flag off).
void store_values(const CLI::App& sub, const CommandSpec& spec) {
  for (const OptionSpec& o : spec.options) {
    const CLI::Option* opt = sub.get_option("--" + o.name);
    if (opt->count() > 0) o.store(*opt);
  }
}

}  // namespace

StoreValue into(std::optional<int64_t>& field) {
  return [&field](const CLI::Option& option) { field = parse_integer(option.results().front()); };
}

StoreValue into(std::optional<uint64_t>& field) {
  return [&field](const CLI::Option& option) { field = parse_u64(option.results().front()); };
}

StoreValue into(std::optional<double>& field) {
  return [&field](const CLI::Option& option) { field = parse_number(option.results().front()); };
}

StoreValue into(std::optional<std::string>& field) {
  return [&field](const CLI::Option& option) { field = option.results().front(); };
}

StoreValue into(bool& flag) {
  return [&flag](const CLI::Option& option) { flag = option.as<bool>(); };
}

StoreValue into(std::vector<std::string>& values) {
  return [&values](const CLI::Option& option) { values = option.results(); };
}

int usage_error(const std::string& command, const std::string& why) {
  const auto usage = usage_lines().find(command);
  std::fprintf(stderr, "qkmine %s: %s\n%s", command.c_str(), why.c_str(),
               usage == usage_lines().end() ? kTopUsage : usage->second.c_str());
  return kExitUsage;
}

int run_command_line(int argc, const char* const* argv, const std::vector<CommandSpec>& commands,
                     const std::string& version) {
  CLI::App top{"qkmine: proof-of-work mining with libquorl_kernel on GPUs, or on the CPU reference model",
               "qkmine"};
  top.formatter(std::make_shared<UsageFirst>(kTopUsage));
  top.set_version_flag("--version", version);
  top.set_config("--config", "", "read options from FILE: a [command] section of name = value lines");
  top.config_formatter(std::make_shared<ConfigReader>());
  top.allow_extras();  // qkmine names an unknown command or option itself, with the usage line
  std::vector<CLI::App*> subs;
  for (const CommandSpec& spec : commands) {
    CLI::App* sub = top.add_subcommand(spec.name, spec.about);
    sub->fallthrough();  // --config and --version after the command too
    sub->footer("--config FILE reads options from FILE, a [" + spec.name +
                "] section of name = value lines (options given here win)");
    for (const OptionSpec& o : spec.options) {
      // The default goes in the text only: CLI11 would also hand a default
      // string to an option given without its value.
      const std::string help = o.default_text.empty() ? o.help : o.help + " (default: " + o.default_text + ")";
      CLI::Option* opt = o.value_name != nullptr ? sub->add_option("--" + o.name, help)
                                                 : sub->add_flag("--" + o.name, help);
      // Repeats and missing values are refused by misuse(), in qkmine's words.
      opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      if (o.value_name != nullptr) opt->type_name(o.value_name)->expected(0, 1)->check(o.check);
      // The config reader hands a repeated option the values of all its
      // lines in one, a line apart (ConfigReader::to_flag).
      if (o.repeatable) opt->delimiter('\n');
    }
    // Once every option exists: the ones each needs or excludes.
    for (const OptionSpec& o : spec.options) {
      CLI::Option* opt = sub->get_option("--" + o.name);
      for (const std::string& other : o.needs) opt->needs("--" + other);
      for (const std::string& other : o.excludes) opt->excludes("--" + other);
    }
    usage_lines()[spec.name] = usage_line(*sub);
    sub->formatter(std::make_shared<UsageFirst>(usage_lines()[spec.name], spec.notes));
    subs.push_back(sub);
  }

  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "help") {
    std::fputs(top.help().c_str(), stdout);
    return kExitOk;
  }
  try {
    top.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return top.exit(e);
  } catch (const CLI::ParseError& e) {
    // What a config file holds wrong is said with its line, not in CLI11's words.
    const CLI::Option* config = top.get_config_ptr();
    const std::string problem = config != nullptr && config->count() > 0
                                    ? config_problem(top, commands, config->as<std::string>())
                                    : "";
    for (const CommandSpec& spec : commands) {
      if (spec.name == first) return usage_error(spec.name, problem.empty() ? e.what() : problem);
    }
    std::fprintf(stderr, "qkmine: %s\n%s", e.what(), top.help().c_str());
    return kExitUsage;
  }
  for (size_t i = 0; i < subs.size(); ++i) {
    if (!subs[i]->parsed()) continue;
    if (const CLI::Option* config = top.get_config_ptr(); config != nullptr && config->count() > 0) {
      const std::string problem = config_problem(top, commands, config->as<std::string>());
      if (!problem.empty()) return usage_error(commands[i].name, problem);
    }
    const std::string problem = misuse(top, *subs[i], commands[i]);
    if (!problem.empty()) return usage_error(commands[i].name, problem);
    store_values(*subs[i], commands[i]);
    return commands[i].run();
  }
  const std::vector<std::string> extras = top.remaining();
  if (!extras.empty()) {
    std::fprintf(stderr, "qkmine: unknown %s '%s'\n", extras[0].rfind("-", 0) == 0 ? "option" : "command",
                 extras[0].c_str());
  }
  std::fputs(top.help().c_str(), stderr);
  return kExitUsage;
}

}  // namespace qkmine
