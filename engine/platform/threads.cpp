#include "engine/platform/threads.h"

#include "engine/platform/fp.h"

namespace synth {

void Event::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void Event::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  signalled_ = false;
  return true;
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
