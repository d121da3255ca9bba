// The pool side of `qkmine mine --pool`: the stratum client,
// and the run's job source and record sink over it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tools/qkmine/core/job.h"
#include "tools/qkmine/core/record_sink.h"
#include "tools/qkmine/core/work.h"
#include "tools/qkmine/monitoring/run_summary.h"
#include "tools/qkmine/pool_run/pool_work.h"
#include "tools/qkmine/pool/stratum_client.h"

namespace qkmine {

// How long the end of a run waits for the pool's answers to shares already
// sent before it drops what is left.
constexpr std::chrono::milliseconds kShareDrain{3000};

// What a pool gives a mining run: the job source, the record sink and the
// pools' figures (MineRun::Setup's jobs, records and pool).
struct PoolRunParts {
  std::unique_ptr<JobSource> jobs;
  std::unique_ptr<RecordSink> records;
  std::function<PoolRun()> pool;
};

class PoolSession {
 public:
  explicit PoolSession(pool::ClientOptions options);
  ~PoolSession();

  // Connects in the background; "" or why the client cannot start.
  std::string start();
  // The newest job the devices can hold (`fit`), waiting for the first one
  // while `keep_waiting()` holds; a job they cannot hold is refused with a
  // line on stderr.
  std::shared_ptr<const pool::PoolJob> first_job(const std::function<bool()>& keep_waiting,
                                                 const PoolWork::Fit& fit) const;
  // The run's job source (jobs of `base`'s limits, those the devices cannot
  // hold refused) and record sink (records printed on `out`, shares
  // submitted), and the pools' figures. Once.
  PoolRunParts setup(const Job& base, FILE* out, PoolWork::Fit fit);

 private:
  void share_ended(const pool::ShareOutcome& outcome) const;

  pool::ClientOptions options_;
  std::unique_ptr<pool::StratumClient> client_;
};

}  // namespace qkmine
