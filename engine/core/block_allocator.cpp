#include "engine/core/block_allocator.h"

#include <cstdlib>
#include <new>

namespace synth {

void BlockAllocator::Free::operator()(void* p) const { std::free(p); }

void* BlockAllocator::allocate(size_t bytes, size_t alignment) {
  if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
  // total_ never exceeds limit_, and checking bytes first keeps the rounding
  // from overflowing.
  if (bytes > limit_) throw MemoryLimitExceeded(limit_);
  const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  if (rounded > limit_ - total_) throw MemoryLimitExceeded(limit_);
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (p == nullptr) throw std::bad_alloc();
  blocks_.emplace_back(p);
  total_ += rounded;
  return p;
}

}  // namespace synth
