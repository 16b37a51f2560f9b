// The engine's block allocator: every record and buffer the engine needs is
// taken from it while loading; nothing is allocated while rendering. Blocks
// are uncleared (callers clear what they need) and live until the allocator
// is destroyed with the song.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace synth {

class BlockAllocator {
 public:
  BlockAllocator() = default;
  BlockAllocator(const BlockAllocator&) = delete;
  BlockAllocator& operator=(const BlockAllocator&) = delete;

  // Uncleared memory of `bytes` bytes aligned to `alignment` (a power of two,
  // at most 4096). Throws std::bad_alloc when memory is exhausted.
  void* allocate(size_t bytes, size_t alignment = 64);

  template <class T>
  T* allocateArray(size_t count) {
    return static_cast<T*>(allocate(sizeof(T) * count, alignof(T) < 16 ? 16 : alignof(T)));
  }

  size_t bytesAllocated() const { return total_; }

 private:
  struct Free {
    void operator()(void* p) const;
  };
  std::vector<std::unique_ptr<void, Free>> blocks_;
  size_t total_ = 0;
};

}  // namespace synth
