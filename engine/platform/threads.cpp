/*
 * Builds auto-reset events on one atomic flag, sleeping and waking on a 32-bit word, and thread
 * start. set() raises the flag, and wait() or waitFor() consumes it with a compare-exchange, so
 * each set releases at most one wait. On Linux, sleeping and waking call the private futex
 * directly; elsewhere they use the atomic's own wait and notify. startThread makes every new
 * thread round to nearest before its function runs.
 */
#include "engine/platform/threads.h"

#include <algorithm>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/platform/fp.h"

namespace synth {

void Event::set() {
  // exchange returns the old value, so only a false-to-true change notifies; two sets before any
  // wait leave one set to consume.
  if (!signalled_.exchange(true, std::memory_order_release)) signalled_.notify_one();
}

void Event::wait() {
  for (;;) {
    bool expected = true;
    // On success the flag goes back to false, consuming the set; a spurious failure of the weak
    // form just loops.
    if (signalled_.compare_exchange_weak(expected, false, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      return;
    }
    // Returns once the flag is no longer false, or spuriously; the loop re-checks either way.
    signalled_.wait(false, std::memory_order_relaxed);
  }
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool expected = true;
    // The strong form keeps a spurious failure from leading into a millisecond sleep.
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

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

#if defined(__linux__)

namespace {
long futex(std::atomic<uint32_t>& word, int op, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  // No timeout is passed, and the result is dropped: an early or interrupted return falls through
  // to the caller's re-check.
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}
}  // namespace

void sleepWhileEqual(std::atomic<uint32_t>& word, uint32_t expected) {
  futex(word, FUTEX_WAIT_PRIVATE, expected);
}
// INT_MAX wakes every thread sleeping on the word.
void wakeAll(std::atomic<uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, INT_MAX); }
void wakeOne(std::atomic<uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, 1); }

#else

void sleepWhileEqual(std::atomic<uint32_t>& word, uint32_t expected) {
  word.wait(expected, std::memory_order_relaxed);
}
void wakeAll(std::atomic<uint32_t>& word) { word.notify_all(); }
void wakeOne(std::atomic<uint32_t>& word) { word.notify_one(); }

#endif

std::thread startThread(std::function<void(int)> fn, int arg) {
  return std::thread([fn = std::move(fn), arg] {
    // Set before fn so every computation in fn, conversions included, rounds to nearest whatever
    // the creator's mode.
    setRoundToNearest();
    fn(arg);
  });
}

}  // namespace synth
