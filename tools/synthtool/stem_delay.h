// Lines the ordinary tracks' stems up with the mix. The master renders the
// mix of the block before (its track input is the previous block's sum), so
// the finished output is one block behind every ordinary track's output; the
// stems are delayed by that block, starting with a block of silence.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/graph/constants.h"

namespace synthtool {

class StemDelay {
 public:
  explicit StemDelay(int trackCount)
      : banks_{std::vector<float>(static_cast<size_t>(trackCount) * synth::kStereoBlock, 0.0f),
               std::vector<float>(static_cast<size_t>(trackCount) * synth::kStereoBlock, 0.0f)} {}

  // Once per block, before the tracks' blocks are pushed.
  void nextBlock() { current_ = 1 - current_; }

  // Keeps track t's output of this block and returns its output of the block
  // before (silence in the first block). The result stays valid until the
  // next call to nextBlock.
  const float* push(int t, const float* block) {
    const size_t at = static_cast<size_t>(t) * synth::kStereoBlock;
    std::copy(block, block + synth::kStereoBlock, banks_[current_].begin() + at);
    return banks_[1 - current_].data() + at;
  }

 private:
  std::vector<float> banks_[2];
  int current_ = 0;
};

}  // namespace synthtool
