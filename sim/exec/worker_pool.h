// Threads that run a launch's CTAs beside the thread that launched it: made
// on first use and kept, so that short launches pay no thread start-up and
// each thread keeps its register file (cta.cpp) from launch to launch.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorl::sim {

class WorkerPool {
 public:
  static WorkerPool& instance();

  // Runs `task` on the calling thread and on `helpers` threads of the pool
  // at once; returns when every run has returned.
  void run(int helpers, const std::function<void()>& task);

 private:
  WorkerPool() = default;
  void serve();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace quorl::sim
