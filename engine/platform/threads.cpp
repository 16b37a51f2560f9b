#include "engine/platform/threads.h"

#include <algorithm>

#include "engine/platform/fp.h"

namespace synth {

void Event::set() {
  if (!signalled_.exchange(true, std::memory_order_release)) signalled_.notify_one();
}

void Event::wait() {
  for (;;) {
    bool expected = true;
    if (signalled_.compare_exchange_weak(expected, false, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      return;
    }
    signalled_.wait(false, std::memory_order_relaxed);
  }
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool expected = true;
    if (signalled_.compare_exchange_strong(expected, false, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The flag has no timed wait; poll at a millisecond.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(1)));
  }
}

void waitAll(std::span<Event> events) {
  for (Event& e : events) e.wait();
}

std::thread startThread(std::function<void(int)> fn, int arg) {
  return std::thread([fn = std::move(fn), arg] {
    setRoundToNearest();
    fn(arg);
  });
}

}  // namespace synth
