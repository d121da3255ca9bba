// qkmine verify: check attempts' records on the host alone. A record comes
// as options, or as JSON on stdin or in --file: one object, or a saved run
// of one record per line, each checked and reported on its own.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/qkmine/cli/commands.h"
#include "tools/qkmine/cli/option_checks.h"
#include "quorl_ref/hex.hpp"
#include "quorl_verify.h"
#include "tools/qkmine/cli/record_input.h"
#include "tools/qkmine/core/numbers.h"
#include "verify/src/record_fields.h"
#include "verify/src/record_json.h"

namespace qkmine {
namespace {

constexpr const char* kNotes =
    "The record comes from stdin (or --file) as JSON, or from its fields as options: --mode, --m, --n,\n"
    "--k, --key, --target, --seed-a and --seed-b (full) or --prepare-seed, --first-nonce and --nonce\n"
    "(B-only), --a-hash, --b-hash, --a-seed, --b-seed, --found, and --hash when a cell was found.\n"
    "Input of one record per line (what qkmine mine prints) is checked line by line: a verdict per\n"
    "record, its line named; the run's --json summary line is passed over.\n"
    "exit status: 0 every record valid, 1 a record invalid (or, among many, malformed), 2 bad usage or\n"
    "a malformed single record\n";

// The most bytes of A and B together that a record may make verify rebuild:
// 8x the default GPU shape (8192 x 8192 x 2048 takes 32 MiB), so a record
// from a stranger cannot claim gigabytes of work.
constexpr uint64_t kDefaultMaxBytes = uint64_t(256) << 20;

// Record options: the record's field names with '-' for '_', and their values.
const struct {
  const char* name;
  const char* value_name;
} kRecordOptions[] = {{"mode", "full|bonly"}, {"m", "M"},          {"n", "N"},
                      {"k", "K"},             {"key", "HEX"},      {"target", "HEX"},
                      {"seed-a", "X"},        {"seed-b", "Y"},     {"prepare-seed", "S"},
                      {"first-nonce", "X"},   {"nonce", "Y"},      {"a-hash", "HEX"},
                      {"b-hash", "HEX"},      {"a-seed", "HEX"},   {"b-seed", "HEX"},
                      {"found", "F"},         {"hash", "HEX"}};

constexpr size_t kRecordOptionCount = std::size(kRecordOptions);

struct VerifyOptions {
  std::array<std::optional<std::string>, kRecordOptionCount> record;  // in kRecordOptions' order
  std::optional<std::string> file;
  std::optional<int64_t> threads;
  std::optional<uint64_t> max_bytes;
  bool json = false;
};

int usage(const std::string& why) { return usage_error("verify", why); }

int bad_record(const std::string& why) {
  std::fprintf(stderr, "qkmine verify: bad record: %s\n", why.c_str());
  return kExitUsage;
}

std::string field_name(std::string option) {
  for (char& c : option) c = c == '-' ? '_' : c;
  return option;
}

// Builds the record from options; "" or the reason it is refused.
std::string record_from_options(const VerifyOptions& opt, QvRecord& record) {
  using namespace quorl::verify;
  record = empty_record();
  FieldSet present = 0;
  for (size_t i = 0; i < kRecordOptionCount; ++i) {
    const char* option = kRecordOptions[i].name;
    std::optional<std::string> value = opt.record[i];
    if (!value) continue;
    const FieldInfo* f = find_field(field_name(option));
    // Integers on the command line may be 0x-hex, as in the other commands.
    if (field_kind(*f) == FieldKind::kU64 || field_kind(*f) == FieldKind::kDim) {
      const auto v = parse_u64(*value);
      if (!v) return "--" + std::string(option) + " must be an unsigned integer";
      *value = std::to_string(*v);
    } else if (field_kind(*f) == FieldKind::kFound) {
      const auto v = parse_integer(*value);
      if (!v) return "--found must be -1 or a grid index";
      *value = std::to_string(*v);
    }
    const std::string problem = assign_field(record, present, *f, *value);
    if (!problem.empty()) return problem;
  }
  const std::string missing = missing_field(record, present);
  return missing.empty() ? "" : "--" + missing + " is required";
}

std::string hex(const uint32_t* words, int count) {
  std::string out;
  for (int i = 0; i < count; i += 8) {
    quorl::ref::Cv cv;
    std::copy(words + i, words + i + 8, cv.begin());
    out += quorl::ref::to_hex(cv);
  }
  return out;
}

const char* fault_name(int fault) {
  switch (fault) {
    case QV_FAULT_A_HASH: return "a_hash";
    case QV_FAULT_B_HASH: return "b_hash";
    case QV_FAULT_B_SEED: return "b_seed";
    case QV_FAULT_A_SEED: return "a_seed";
    case QV_FAULT_HASH: return "hash";
    case QV_FAULT_TARGET: return "target";
  }
  return "";
}

const char* fault_text(int fault) {
  switch (fault) {
    case QV_FAULT_A_HASH: return "the root of A is not the claimed a_hash";
    case QV_FAULT_B_HASH: return "the root of B is not the claimed b_hash";
    case QV_FAULT_B_SEED: return "b_seed is not derived from the key and b_hash";
    case QV_FAULT_A_SEED: return "a_seed is not derived from b_seed and a_hash";
    case QV_FAULT_HASH: return "the cell's hash is not the claimed hash";
    case QV_FAULT_TARGET: return "the cell's hash is above the target";
  }
  return "";
}

// `line` > 0: one of many records, named by its line.
void print_verdict(const QvVerdict& v, bool json, int line = 0) {
  const bool valid = v.fault == QV_FAULT_NONE;
  if (json) {
    nlohmann::ordered_json out;
    if (line > 0) out["line"] = line;
    out["valid"] = valid;
    if (!valid) out["fault"] = fault_name(v.fault);
    if (v.has_cell) out["hash"] = hex(v.hash, 8), out["message"] = hex(v.message, 16);
    out["a_hash"] = hex(v.a_hash, 8), out["b_hash"] = hex(v.b_hash, 8);
    out["a_seed"] = hex(v.a_seed, 8), out["b_seed"] = hex(v.b_seed, 8);
    std::printf("%s\n", out.dump().c_str());
    return;
  }
  const std::string where = line > 0 ? "line " + std::to_string(line) + ": " : "";
  if (valid) {
    std::printf("%svalid%s\n", where.c_str(), v.has_cell ? "" : " (no share claimed: roots and seeds checked)");
  } else {
    std::printf("%sinvalid: %s\n", where.c_str(), fault_text(v.fault));
  }
  if (line > 0) return;  // the recomputed values of many records would bury the verdicts
  if (v.has_cell) std::printf("hash %s\nmessage %s\n", hex(v.hash, 8).c_str(), hex(v.message, 16).c_str());
  std::printf("a_hash %s\nb_hash %s\na_seed %s\nb_seed %s\n", hex(v.a_hash, 8).c_str(),
              hex(v.b_hash, 8).c_str(), hex(v.a_seed, 8).c_str(), hex(v.b_seed, 8).c_str());
}

// One record's check: its verdict (status QV_OK or QV_INVALID), or
// QV_BAD_RECORD and why it cannot be checked.
struct Checked {
  int status = QV_BAD_RECORD;
  QvVerdict verdict{};
  std::string why;
};

Checked check(const QvRecord& record, int threads, uint64_t max_bytes) {
  Checked c;
  // Dims are checked positive int32 by the reader, so the products fit.
  const uint64_t bytes = uint64_t(int64_t(record.m) * record.k + int64_t(record.n) * record.k);
  if (bytes > max_bytes) {
    c.why = "its matrices take " + std::to_string(bytes) + " bytes, above --max-bytes " + std::to_string(max_bytes);
    return c;
  }
  char why[256] = "";
  c.status = qv_verify(&record, threads, &c.verdict, why, sizeof why);
  if (c.status == QV_BAD_RECORD) c.why = why;
  return c;
}

Checked check(const std::string& text, int threads, uint64_t max_bytes) {
  QvRecord record;
  if (std::string why = quorl::verify::parse_record(text, record); !why.empty()) return {QV_BAD_RECORD, {}, why};
  return check(record, threads, max_bytes);
}

bool is_record(const std::string& text) {
  QvRecord record;
  return quorl::verify::parse_record(text, record).empty();
}

int single_verdict(const Checked& c, bool json) {
  if (c.status == QV_BAD_RECORD) return bad_record(c.why);
  print_verdict(c.verdict, json);
  return c.status == QV_OK ? kExitOk : kExitFailed;
}

struct Line {
  int number = 0;
  std::string text, problem;
};

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r") == std::string::npos; }

// The next line that holds something.
bool next_line(LineReader& lines, Line& line) {
  while (lines.next(line.text, line.problem)) {
    line.number = lines.number();
    if (!line.problem.empty() || !blank(line.text)) return true;
  }
  return false;
}

// The last line of `qkmine mine --json`: not a record.
bool run_summary(const std::string& text) {
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  return j.is_object() && j.value("summary", false) == true;
}

// A saved run, from its first two lines on: a verdict per record.
int verify_lines(LineReader& lines, Line line, const Line& second, int threads, uint64_t max_bytes, bool json) {
  int64_t valid = 0, invalid = 0, bad = 0;
  bool more = true;
  for (bool first = true; more; first = false) {
    if (!line.problem.empty()) {
      ++bad;
      std::printf("line %d: bad record: the line holds %s\n", line.number, line.problem.c_str());
    } else if (!run_summary(line.text)) {
      const Checked c = check(line.text, threads, max_bytes);
      if (c.status == QV_BAD_RECORD) {
        ++bad;
        if (json) {
          std::printf("%s\n", nlohmann::ordered_json{{"line", line.number}, {"valid", false}, {"error", c.why}}
                                   .dump().c_str());
        } else {
          std::printf("line %d: bad record: %s\n", line.number, c.why.c_str());
        }
      } else {
        ++(c.status == QV_OK ? valid : invalid);
        print_verdict(c.verdict, json, line.number);
      }
    }
    if (first) {
      line = second;
    } else {
      more = next_line(lines, line);
    }
  }
  const int64_t records = valid + invalid + bad;
  std::fprintf(stderr, "qkmine verify: %lld record%s: %lld valid, %lld invalid, %lld malformed\n",
               (long long)records, records == 1 ? "" : "s", (long long)valid, (long long)invalid, (long long)bad);
  if (records == 0) return bad_record("the input holds no record, only a run's summary");
  return valid == records ? kExitOk : kExitFailed;
}

int run_verify(const VerifyOptions& opt) {
  const int threads = int(opt.threads.value_or(1));
  const uint64_t max_bytes = opt.max_bytes.value_or(kDefaultMaxBytes);
  const bool json = opt.json;
  bool from_options = false;
  for (const std::optional<std::string>& field : opt.record) from_options |= field.has_value();

  if (from_options) {
    if (opt.file) return usage("--file cannot go with a record given as options");
    QvRecord record;
    const std::string problem = record_from_options(opt, record);
    if (!problem.empty()) return usage(problem);
    return single_verdict(check(record, threads, max_bytes), json);
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
  if (const std::optional<std::string>& path = opt.file) {
    file.reset(std::fopen(path->c_str(), "r"));
    if (!file) return usage("--file: cannot open " + *path + ": " + std::strerror(errno));
  }
  FILE* in = file ? file.get() : stdin;
  LineReader lines(in);
  Line first, second;
  const bool has_first = next_line(lines, first);
  const bool has_second = has_first && next_line(lines, second);
  // Many lines, the first a record (or a summary) of its own: a saved run.
  if (has_second && first.problem.empty() &&
      (run_summary(first.text) || is_record(first.text))) {
    return verify_lines(lines, first, second, threads, max_bytes, json);
  }
  // One record, which may span lines.
  if (!first.problem.empty()) return bad_record("the input holds " + first.problem);
  std::string text = first.text;
  if (has_second) {
    if (!second.problem.empty()) return bad_record("the input holds " + second.problem);
    std::string rest;
    const size_t used = text.size() + second.text.size() + 1;
    const std::string problem = read_record_input(in, rest, kMaxRecordInput > used ? kMaxRecordInput - used : 0);
    if (!problem.empty()) return bad_record(problem);
    text += "\n" + second.text + "\n" + rest;
  }
  return single_verdict(check(text, threads, max_bytes), json);
}

}  // namespace

CommandSpec verify_command() {
  const auto o = std::make_shared<VerifyOptions>();
  CommandSpec spec{"verify", "check a mining record on the host (fields as options or JSON on stdin)", kNotes, {},
                   [o] { return run_verify(*o); }};
  for (size_t i = 0; i < kRecordOptionCount; ++i) {
    const auto& [name, value_name] = kRecordOptions[i];
    spec.options.push_back({name, value_name, std::string("the record's ") + name + " (instead of stdin)",
                            into(o->record[i])});
  }
  spec.options.push_back({"file", "PATH", "read the records from PATH instead of stdin", into(o->file), "stdin"});
  spec.options.push_back(
      {"threads", "T", "threads for the check, 1 to 256", into(o->threads), "1", false, integer_in(1, 256)});
  spec.options.push_back({"max-bytes", "B", "refuse a record whose A and B together exceed B bytes", into(o->max_bytes),
                          std::to_string(kDefaultMaxBytes) + " (256 MiB)", false, unsigned_from(1)});
  spec.options.push_back({"json", nullptr, "print one JSON object", into(o->json)});
  return spec;
}

}  // namespace qkmine
