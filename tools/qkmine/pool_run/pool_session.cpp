#include "tools/qkmine/pool_run/pool_session.h"

#include "tools/qkmine/pool_run/pool_shares.h"
#include "quorl_ref/hex.hpp"
#include "tools/qkmine/pool_run/pool_work.h"
#include "tools/qkmine/monitoring/run_log.h"

namespace qkmine {

PoolSession::PoolSession(pool::ClientOptions options) : options_(std::move(options)) {
  pool::ClientHandlers handlers;
  handlers.log = [](const std::string& line) { log_line("qkmine mine: %s\n", line.c_str()); };
  handlers.share = [this](const pool::ShareOutcome& o) { share_ended(o); };
  client_ = std::make_unique<pool::StratumClient>(options_, std::move(handlers));
}

PoolSession::~PoolSession() { client_->stop(); }

std::string PoolSession::start() { return client_->start(); }

void PoolSession::share_ended(const pool::ShareOutcome& o) const {
  // The client logs every other end (rejected with the pool's reason, dropped with why) itself.
  if (o.fate != pool::ShareFate::kAccepted) return;
  const std::string url = o.pool < options_.pools.size() ? options_.pools[o.pool].text() : "?";
  log_line("qkmine mine: %s\n", accepted_text(o, url).c_str());
}

std::shared_ptr<const pool::PoolJob> PoolSession::first_job(const std::function<bool()>& keep_waiting,
                                                            const PoolWork::Fit& fit) const {
  // The same source the run takes its jobs from, so a job is refused once and in one form.
  PoolWork jobs(Job{}, [this](uint64_t after, std::chrono::milliseconds wait) { return client_->wait_job(after, wait); },
                fit);
  while (keep_waiting()) {
    if (jobs.ready(std::chrono::milliseconds(200))) return jobs.current();
  }
  return nullptr;
}

PoolRunParts PoolSession::setup(const Job& base, FILE* out, PoolWork::Fit fit) {
  pool::StratumClient* client = client_.get();
  auto work = std::make_unique<PoolWork>(
      base, [client](uint64_t after, std::chrono::milliseconds wait) { return client->wait_job(after, wait); },
      std::move(fit), [client](const std::shared_ptr<const pool::PoolJob>& job) { client->mining(job); });
  PoolWork* source = work.get();
  PoolRunParts setup;
  setup.records = std::make_unique<PoolShares>(
      out, *work, [client](pool::Share share) { client->submit(std::move(share)); },
      [client, source] {
        source->finish();
        client->stop(kShareDrain);
        if (!source->current()) log_line("qkmine mine: no job was received from the pool\n");
      });
  setup.pool = [client, source = static_cast<const PoolWork*>(source)] {
    PoolRun run;
    if (const std::shared_ptr<const pool::PoolJob> job = source->current()) {
      run.job_id = job->id;
      run.mode = job->mode, run.dims = job->dims, run.target = quorl::ref::to_hex(job->target);
    }
    for (const pool::PoolStatus& s : client->status()) {
      PoolFigures p;
      p.url = s.url;
      p.connected = s.connected;
      if (s.has_extranonce) p.extranonce = s.extranonce;
      p.accepted = s.accepted, p.rejected = s.rejected, p.dropped = s.dropped;
      p.rejected_by_code = s.rejected_by_code;
      run.pools.push_back(std::move(p));
    }
    return run;
  };
  setup.jobs = std::move(work);
  return setup;
}

}  // namespace qkmine
