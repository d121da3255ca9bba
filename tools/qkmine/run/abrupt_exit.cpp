#include "tools/qkmine/run/abrupt_exit.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/qkmine/monitoring/run_log.h"

namespace qkmine {
namespace {

struct Step {
  const std::string* what;
  const std::function<void()>* run;
};

// Held while the steps run, so a step's owner cannot go away under it.
std::mutex g_steps_lock;
std::vector<Step> g_steps;

// Which step is running, for the line when the wait gives up.
std::mutex g_running_lock;
std::string g_running;

struct Finished {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

}  // namespace

BeforeAbruptExit::BeforeAbruptExit(std::string what, std::function<void()> step)
    : what_(std::move(what)), step_(std::move(step)) {
  const std::lock_guard<std::mutex> hold(g_steps_lock);
  g_steps.push_back({&what_, &step_});
}

BeforeAbruptExit::~BeforeAbruptExit() {
  const std::lock_guard<std::mutex> hold(g_steps_lock);
  for (auto i = g_steps.begin(); i != g_steps.end(); ++i) {
    if (i->run == &step_) {
      g_steps.erase(i);
      break;
    }
  }
}

bool run_before_abrupt_exit(std::chrono::milliseconds bound) {
  const auto finished = std::make_shared<Finished>();
  // Detached: if a step never returns, the exit goes on without it.
  std::thread([finished] {
    {
      const std::lock_guard<std::mutex> hold(g_steps_lock);
      for (const Step& step : g_steps) {
        {
          const std::lock_guard<std::mutex> name(g_running_lock);
          g_running = *step.what;
        }
        (*step.run)();
      }
    }
    const std::lock_guard<std::mutex> hold(finished->lock);
    finished->finished = true;
    finished->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> wait(finished->lock);
  if (finished->done.wait_for(wait, bound, [&] { return finished->finished; })) return true;
  std::string running;
  {
    const std::lock_guard<std::mutex> name(g_running_lock);
    running = g_running;
  }
  log_line("qkmine mine: gave up after %g s waiting to %s; exiting without it\n", double(bound.count()) / 1000,
           running.c_str());
  return false;
}

void exit_abruptly(int status) {
  run_before_abrupt_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace qkmine
