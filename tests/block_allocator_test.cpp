// The block allocator's limit and the loader's refusal of a stream that asks
// for more memory than a song may take.
#include "engine/core/block_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/load_error.h"
#include "engine/graph/node.h"
#include "engine/song/song.h"
#include "support/song_builder.h"

namespace synth {
namespace {

using testing::SongBuilder;

TEST(BlockAllocator, RefusesWhatWouldPassItsLimitAndKeepsServingBelowIt) {
  BlockAllocator allocator(4096);
  EXPECT_NE(allocator.allocate(3000), nullptr);
  EXPECT_EQ(allocator.bytesAllocated(), 3008u);  // rounded to the 64-byte alignment
  EXPECT_THROW(allocator.allocate(1089), MemoryLimitExceeded);
  EXPECT_THROW(allocator.allocateArray<float>(SIZE_MAX / 2), MemoryLimitExceeded);  // no overflow
  EXPECT_THROW(allocator.allocate(SIZE_MAX), MemoryLimitExceeded);
  EXPECT_EQ(allocator.bytesAllocated(), 3008u);
  EXPECT_NE(allocator.allocate(1088), nullptr);
  EXPECT_EQ(allocator.bytesAllocated(), 4096u);
}

// One track on eight voices holding a Reverb: the comb lines take
// 8 voices x 8 combs x (room x 44100 + 1) floats.
std::vector<uint8_t> reverbSong(uint32_t storedRoom) {
  SongBuilder b;
  b.order({0});
  const int t = b.addTrack(8);
  b.addNode(t, kStereoOut);
  Node* reverb = b.addNode(t, kReverb);
  SongBuilder::setRaw(reverb, 1, storedRoom);
  b.rows(0, 1);
  return b.stream();
}

TEST(SongLoader, NodeAskingForMoreMemoryThanTheSongMayTakeIsRefusedAtTheNode) {
  constexpr size_t kLimit = size_t{16} << 20;
  {
    Song song(kLimit);
    EXPECT_NO_THROW(loadSongModel(song, reverbSong(16)));  // 0.25 s: 2.7 MiB of combs
  }
  // 3.98 s: 43 MiB of combs.
  const std::vector<uint8_t> stream = reverbSong(255);
  // Header 5, order list 1, track header 3, graph format and count 2, then
  // the output node: its type byte and eight one-byte send parameters.
  const size_t reverbAt = 5 + 1 + 3 + 2 + 9;
  ASSERT_EQ(stream[reverbAt], kReverb - kFirstNodeType);
  Song song(kLimit);
  try {
    loadSongModel(song, stream);
    ADD_FAILURE() << "loaded";
  } catch (const LoadError& e) {
    EXPECT_EQ(e.field(), "node type");
    EXPECT_EQ(e.offset(), reverbAt);
    EXPECT_NE(std::string(e.what()).find("node 1 (Reverb): a song's nodes and buffers may take at "
                                         "most 16 MiB"),
              std::string::npos)
        << e.what();
  }
  EXPECT_LE(song.allocator.bytesAllocated(), kLimit);
}

}  // namespace
}  // namespace synth
