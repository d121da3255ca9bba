#include "sim/exec/worker_pool.h"

namespace quorl::sim {

WorkerPool& WorkerPool::instance() {
  static WorkerPool* pool = new WorkerPool();  // never destroyed: kernels may run at exit
  return *pool;
}

void WorkerPool::run(int helpers, const std::function<void()>& task) {
  std::mutex done_mutex;
  std::condition_variable done;
  int running = helpers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (int(threads_.size()) < helpers) {
      threads_.emplace_back([this] { serve(); });
      threads_.back().detach();
    }
    for (int i = 0; i < helpers; ++i) {
      jobs_.emplace_back([&] {
        task();
        std::lock_guard<std::mutex> finished(done_mutex);
        if (--running == 0) done.notify_one();
      });
    }
  }
  queued_.notify_all();
  task();
  std::unique_lock<std::mutex> lock(done_mutex);
  done.wait(lock, [&] { return running == 0; });
}

void WorkerPool::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return !jobs_.empty(); });
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace quorl::sim
