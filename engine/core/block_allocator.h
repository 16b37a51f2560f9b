// The engine's block allocator: every record and buffer the engine needs is
// taken from it while loading; nothing is allocated while rendering. Blocks
// are uncleared (callers clear what they need) and live until the allocator
// is destroyed with the song.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

namespace synth {

// What a song's nodes and their buffers may take together. The largest node,
// a Reverb of the longest room on eight voices, takes 44 MiB; this holds
// dozens of them and every song we know of many times over, while a damaged
// or hostile stream cannot ask for more memory than a machine can give.
inline constexpr size_t kSongMemoryLimit = size_t{2} << 30;  // 2 GiB

// An allocation that would take the allocator past its limit.
class MemoryLimitExceeded : public std::bad_alloc {
 public:
  explicit MemoryLimitExceeded(size_t limit) {
    std::snprintf(what_, sizeof what_, "a song's nodes and buffers may take at most %zu MiB",
                  limit >> 20);
  }
  const char* what() const noexcept override { return what_; }

 private:
  char what_[80];
};

class BlockAllocator {
 public:
  explicit BlockAllocator(size_t limit = kSongMemoryLimit) : limit_(limit) {}
  BlockAllocator(const BlockAllocator&) = delete;
  BlockAllocator& operator=(const BlockAllocator&) = delete;

  // Uncleared memory of `bytes` bytes aligned to `alignment` (a power of two,
  // at most 4096). Throws MemoryLimitExceeded when the blocks would take
  // more than the limit together, std::bad_alloc when memory is exhausted.
  void* allocate(size_t bytes, size_t alignment = 64);

  template <class T>
  T* allocateArray(size_t count) {
    if (count > limit_ / sizeof(T)) throw MemoryLimitExceeded(limit_);
    return static_cast<T*>(allocate(sizeof(T) * count, alignof(T) < 16 ? 16 : alignof(T)));
  }

  size_t bytesAllocated() const { return total_; }

 private:
  struct Free {
    void operator()(void* p) const;
  };
  std::vector<std::unique_ptr<void, Free>> blocks_;
  size_t total_ = 0;
  size_t limit_;
};

}  // namespace synth
