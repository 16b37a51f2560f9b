// Threads and auto-reset events: what the engine needs from the platform.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <thread>

namespace synth {

// An auto-reset event: set() wakes one waiter (or the next one to wait) and
// the event resets itself when a wait returns.
class Event {
 public:
  void set();
  void wait();
  // Returns false when the time-out passed without the event being set.
  bool waitFor(std::chrono::milliseconds timeout);

 private:
  // true while set; a wait consumes it. Waiting blocks on the flag itself
  // (a futex on Linux), so a wake-up costs no lock.
  std::atomic<bool> signalled_{false};
};

// Waits until every event has been set (each is consumed).
void waitAll(std::span<Event> events);

// Starts a thread running fn(arg). The thread switches itself to round to
// nearest before fn runs: a new thread inherits its creator's rounding mode,
// and the loading thread rounds toward zero.
std::thread startThread(std::function<void(int)> fn, int arg);

}  // namespace synth
