// Threads and auto-reset events: what the engine needs from the platform.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace synth {

// A hint to the processor inside a spin loop.
void cpuRelax();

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

// Blocks while `word` holds `expected` (a futex on Linux). It may return
// early; callers re-check their condition. Wake-ups come from wakeAll/wakeOne
// on the same word after it has changed.
void sleepWhileEqual(std::atomic<uint32_t>& word, uint32_t expected);
void wakeAll(std::atomic<uint32_t>& word);
void wakeOne(std::atomic<uint32_t>& word);

// Spins for up to `time` until `done()` is true; returns whether it became
// true. For waits that are usually short, before sleeping.
template <class Done>
bool spinBriefly(Done done, std::chrono::microseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  do {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      cpuRelax();
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return done();
}

// Starts a thread running fn(arg). The thread switches itself to round to
// nearest before fn runs: a new thread inherits its creator's rounding mode,
// and the loading thread rounds toward zero.
std::thread startThread(std::function<void(int)> fn, int arg);

}  // namespace synth
