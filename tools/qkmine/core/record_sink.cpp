#include "tools/qkmine/core/record_sink.h"

#include "verify/src/record_json.h"

namespace qkmine {

bool RecordLines::accept(const QvRecord& record, const std::string& device, uint64_t) {
  const std::string line = quorl::verify::format_record(record, device);
  std::lock_guard<std::mutex> lock(lock_);
  // A stream that failed once may take later writes into its buffer and
  // lose them on the next flush: it stays failed.
  broken_ = broken_ || std::fprintf(out_, "%s\n", line.c_str()) < 0 || std::fflush(out_) != 0;
  return !broken_;
}

}  // namespace qkmine
