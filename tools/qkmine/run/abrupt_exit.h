// What still happens when qkmine ends at once with _exit (a hung GPU, a
// second Ctrl-C), where no destructor runs: the steps registered here (the
// power limits put back) run first, on a thread of their own, and the exit
// waits for them a bounded time only, so a driver that no longer answers
// cannot hold it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qkmine {

// How long an abrupt exit waits for the registered steps.
constexpr std::chrono::milliseconds kAbruptExitBound{5000};

// Registers `step` for its lifetime; `what` completes "gave up waiting to
// ..." when the step does not finish in time. The step may run on another
// thread while the object lives (and the destructor waits for it); it must
// be safe to run beside the owner's own clean-up, and more than once.
class BeforeAbruptExit {
 public:
  BeforeAbruptExit(std::string what, std::function<void()> step);
  ~BeforeAbruptExit();
  BeforeAbruptExit(const BeforeAbruptExit&) = delete;
  BeforeAbruptExit& operator=(const BeforeAbruptExit&) = delete;

 private:
  std::string what_;
  std::function<void()> step_;
};

// Runs every registered step on a thread of its own and waits at most
// `bound` for them all; false (and a log line naming what was left) when
// they did not finish in time.
bool run_before_abrupt_exit(std::chrono::milliseconds bound = kAbruptExitBound);

// run_before_abrupt_exit, then stdout and stderr flushed and _exit(status).
[[noreturn]] void exit_abruptly(int status);

}  // namespace qkmine
