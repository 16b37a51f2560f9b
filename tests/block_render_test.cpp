// Track rendering, sends, the master track and the worker pool. Voice
// outputs and send sources are inert nodes whose blocks the tests preset, so
// every sum is known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/float_constants.h"
#include "engine/graph/constant_signals.h"
#include "engine/platform/threads.h"
#include "engine/render/engine.h"
#include "engine/render/worker_pool.h"
#include "support/song_builder.h"
#include "support/tick_probe.h"
#include "tools/songsource/song_source.h"

namespace synth {
namespace {

using testing::probeTick;
using testing::SongBuilder;

constexpr int32_t kInert = 544;

void fill(Node& node, float base, float step) {
  for (int i = 0; i < kStereoBlock; ++i) node.output[i] = base + step * static_cast<float>(i);
}

// acc + x * gain, formed in double and stored as a float: every accumulation
// of the renderer.
float add(float acc, float x, double gain = 1.0) {
  return static_cast<float>(static_cast<double>(acc) + static_cast<double>(x) * gain);
}

const float* bus(const float* bank, int b) { return bank + b * kBlockFrames; }

// ---------------------------------------------------------------------------
// Sends

TEST(Sends, ReachTheirReadersOneBlockLate) {
  SongBuilder b;
  b.addTrack(1);
  b.addTrack(1);
  b.master(1);
  Node* out = b.addNode(0, kStereoOut);
  SongBuilder::setRaw(out, 0, 3);  // first send to bus 3, unscaled
  b.connect(0, out, 2, b.addNode(0, kInert));
  b.addNode(1, kInert);
  b.rows(0, 64);
  const auto e = loadEngineSingleThreaded(b.stream());
  SequencerState& seq = e->seq;
  Node& source = *e->song->tracks[0].graph.nodes[1];

  std::vector<float> previous(kBlockFrames, 0.0f);
  for (int block = 1; block <= 4; ++block) {
    fill(source, static_cast<float>(block), 0.001f);
    sequencerTick(*e);
    const float* written = seq.sendBanks[seq.busParity];
    const float* read = seq.sendBanks[1 - seq.busParity];
    for (int t = 0; t < 2; ++t) EXPECT_EQ(e->song->tracks[t].sendBuffers, read);
    for (int i = 0; i < kBlockFrames; ++i) {
      ASSERT_EQ(bus(written, 3)[i], source.output[i]) << "block " << block;
      ASSERT_EQ(bus(read, 3)[i], previous[i]) << "block " << block;  // zeros in block 1
    }
    for (int other : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(bus(written, other)[17], 0.0f);
    previous.assign(source.output, source.output + kBlockFrames);
  }
}

// Unscaled sends to bus 5 from a track of volume 0, from the master, from a
// cut track, from a track of two voices and from one more track; a scaled
// send to bus 6 from a track of volume 130.
std::vector<uint8_t> sendingSong() {
  SongBuilder b;
  b.addTrack(1, {}, 0);
  b.addTrack(1, {}, 130);
  b.addTrack(1, {}, 255);
  b.addTrack(1, {}, 255);
  b.addTrack(2, {}, 255);
  b.addTrack(1, {}, 255);
  b.master(2);
  struct Send {
    int track, slot, bus;
    bool scaled;
  };
  for (const Send& s : {Send{0, 0, 5, false}, Send{1, 1, 6, true}, Send{2, 0, 5, false},
                        Send{3, 0, 5, false}, Send{4, 2, 5, false}, Send{5, 3, 5, false}}) {
    Node* out = b.addNode(s.track, kStereoOut);
    SongBuilder::setRaw(out, s.slot, static_cast<uint32_t>(s.bus));
    SongBuilder::setRaw(out, 4 + s.slot, s.scaled ? 1 : 0);
    b.connect(s.track, out, 2 + s.slot, b.addNode(s.track, kInert));
  }
  b.rows(0, 64).note(0, 3, 0, 0, kNoteCut);
  return b.stream();
}

TEST(Sends, AreSummedInTrackOrderWithTheMasterLast) {
  const std::vector<uint8_t> stream = sendingSong();
  for (int threads : {1, 2, 9}) {
    const auto e = loadEngine(stream, threads);
    const Song& song = *e->song;
    std::vector<const float*> src;
    // Magnitudes far apart, so that the order of the additions shows.
    const float base[] = {10000.3f, 0.3f, 0.71f, 5.0f, 0.0917f, -10000.1f};
    for (int t = 0; t < 6; ++t) {
      Node& n = *song.tracks[t].graph.nodes[1];
      fill(n, base[t], 0.0071f * static_cast<float>(t + 1));
      src.push_back(n.output);
    }
    sequencerTick(*e);

    const float* bank = e->seq.sendBanks[e->seq.busParity];
    const double scaledGain =
        static_cast<double>(song.tracks[1].volume) * static_cast<double>(kOneOver255);
    const float floatGain = song.tracks[1].volume * kOneOver255;
    int orderShows = 0, floatGainShows = 0;
    for (int i = 0; i < kBlockFrames; ++i) {
      const float p0 = add(0.0f, src[0][i]);                  // volume 0, unscaled: gain 1
      const float p4 = add(add(0.0f, src[4][i]), src[4][i]);  // two voices
      const float p5 = add(0.0f, src[5][i]);
      const float master = src[2][i];
      // Track 3 is cut and adds nothing; the master adds directly, last.
      const float expected = add(add(add(add(0.0f, p0), p4), p5), master);
      ASSERT_EQ(bus(bank, 5)[i], expected) << threads << " threads, sample " << i;
      const float masterFirst = add(add(add(add(0.0f, master), p0), p4), p5);
      const float reversed = add(add(add(add(0.0f, p5), p4), p0), master);
      if (masterFirst != expected || reversed != expected) ++orderShows;

      const float scaled = add(0.0f, src[1][i], scaledGain);
      ASSERT_EQ(bus(bank, 6)[i], scaled) << threads << " threads, sample " << i;
      if (add(0.0f, src[1][i], floatGain) != scaled) ++floatGainShows;
    }
    EXPECT_NEAR(add(0.0f, 1.0f, scaledGain), 130.0 / 65025.0, 1e-7);
    EXPECT_GT(orderShows, 0) << "the sources tell the summation orders apart";
    EXPECT_GT(floatGainShows, 0) << "the sources tell a float gain from a double one";
    EXPECT_EQ(song.tracks[3].graph.evalStamp, 0);  // the cut track evaluated nothing
  }
}

// ---------------------------------------------------------------------------
// Mixing and the master

TEST(Mix, MasterRendersThePreviousBlocksMixTimesItsVolume) {
  SongBuilder b;
  b.addTrack(1, {}, 255);
  b.addTrack(2, {}, 128);
  b.addTrack(1, {}, 200);
  b.master(2);
  for (int t = 0; t < 3; ++t) b.addNode(t, kInert);
  b.rows(0, 64);
  const auto e = loadEngineSingleThreaded(b.stream());
  Song& song = *e->song;
  SequencerState& seq = e->seq;
  Node& out0 = *song.tracks[0].graph.nodes[0];
  Node& out1 = *song.tracks[1].graph.nodes[0];
  Node& master = *song.tracks[2].graph.nodes[0];
  fill(master, -0.25f, 0.0001f);

  std::vector<float> previousInput(kStereoBlock, 0.0f);
  for (int block = 1; block <= 3; ++block) {
    fill(out0, 0.1f * static_cast<float>(block), 0.0013f);
    fill(out1, -0.07f, 0.0029f * static_cast<float>(block));
    std::vector<float> masterRead;
    const std::vector<Track> seen = probeTick(*e, [&](const Engine& at) {
      const float* in = at.song->tracks[2].trackInput;
      masterRead.assign(in, in + kStereoBlock);
    });
    EXPECT_EQ(seen[0].trackInput, ZeroSignal);
    EXPECT_EQ(seen[1].trackInput, ZeroSignal);
    ASSERT_EQ(seen[2].trackInput, seq.masterInput);

    const double v0 = song.tracks[0].volume, v1 = song.tracks[1].volume, vm = song.tracks[2].volume;
    for (int i = 0; i < kStereoBlock; ++i) {
      // What the master's graph read during this block: the last block's mix.
      ASSERT_EQ(masterRead[i], previousInput[i]) << "block " << block;
      const float track0 = add(0.0f, out0.output[i], v0);
      const float track1 = add(add(0.0f, out1.output[i], v1), out1.output[i], v1);  // two voices
      const float mix = add(add(0.0f, track0), track1);
      const float input = static_cast<float>(static_cast<double>(mix) * vm);
      ASSERT_EQ(seq.masterInput[i], input) << "block " << block << " sample " << i;
      ASSERT_EQ(seq.mixBlock[i], master.output[i]) << "the finished block is the master's output";
    }
    previousInput.assign(seq.masterInput, seq.masterInput + kStereoBlock);
  }
}

TEST(Mix, MasterWithoutVoicesFinishesSilentBlocks) {
  SongBuilder b;
  b.addTrack(1);
  b.addTrack(0);
  b.master(1);
  b.addNode(0, kInert);
  b.addNode(1, kInert);
  b.rows(0, 8);
  const auto e = loadEngineSingleThreaded(b.stream());
  fill(*e->song->tracks[0].graph.nodes[0], 0.5f, 0.0f);
  fill(*e->song->tracks[1].graph.nodes[0], 0.5f, 0.0f);
  for (int block = 0; block < 3; ++block) {
    sequencerTick(*e);
    for (float x : finishedBlock(*e)) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(e->seq.masterInput[0], 0.5f);  // the mix itself still reaches the next input
  }
}

// ---------------------------------------------------------------------------
// Worker pool

TEST(WorkerPool, ThreadCounts) {
  SongBuilder b;
  b.addTrack(1);
  b.master(0);
  const std::vector<uint8_t> stream = b.stream();
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  struct Case {
    int asked, threads;
  };
  for (const Case& c :
       {Case{0, std::max(cores, 1)}, Case{-3, std::max(cores, 1)}, Case{1, 1}, Case{2, 2},
        Case{16, 16}, Case{kMaxTracks, kMaxTracks}, Case{1000, kMaxTracks}}) {
    EXPECT_EQ(resolveThreadCount(c.asked), c.threads) << c.asked;
  }
  // The rendering thread is one of them: the pool starts the others.
  for (int threads : {1, 3}) {
    const auto e = loadEngine(stream, threads);
    EXPECT_EQ(e->pool.threadCount, threads);
    EXPECT_EQ(e->pool.workers.size(), static_cast<size_t>(threads - 1));
  }
}

TEST(WorkerPool, MasterIsSkippedByItsWorkerAndRenderedOnceAfterTheSum) {
  struct Case {
    int trackCount, master;
  };
  for (const Case& c : {Case{23, 22}, Case{5, 2}, Case{5, 0}, Case{9, 4}}) {
    SongBuilder b;
    for (int t = 0; t < c.trackCount; ++t) {
      b.addTrack(1, {}, 255);
      b.addNode(t, kInert);
    }
    b.master(c.master);
    b.rows(0, 64);
    const std::vector<uint8_t> stream = b.stream();
    for (int threads : {1, 2, 9}) {
      const auto e = loadEngine(stream, threads);
      Song& song = *e->song;
      float others = 0.0f;  // small integers: the sum is exact in any order
      for (int t = 0; t < c.trackCount; ++t) {
        fill(*song.tracks[t].graph.nodes[0], static_cast<float>(t + 1), 0.0f);
        if (t != c.master) others += static_cast<float>(t + 1);
      }
      for (int block = 0; block < 10; ++block) sequencerTick(*e);
      for (int t = 0; t < c.trackCount; ++t) {
        EXPECT_EQ(song.tracks[t].graph.evalStamp, 10) << "track " << t << " of " << c.trackCount;
      }
      EXPECT_EQ(e->seq.masterInput[0], others) << "the master's own output is not in the mix";
      EXPECT_EQ(finishedBlock(*e)[0], static_cast<float>(c.master + 1));
    }
  }
}

// A song that exercises every path of a block: eleven tracks on several
// workers (master in the middle), notes and step tables, an automation lane,
// velocity modulation, sends between tracks and a cut. Even tracks play
// their inert node 0 directly; odd tracks have a StereoOut whose sends go to
// several buses. Every inert node is refilled each block by the renderer
// below, identically in every run.
std::vector<uint8_t> busySong() {
  SongBuilder b(3, 4);
  b.order({0, 1, 0});
  for (int t = 0; t < 11; ++t) {
    b.addTrack(static_cast<uint8_t>(1 + t % 3), {5, 255}, static_cast<uint8_t>(40 + 20 * t));
  }
  b.master(4);
  for (int t = 0; t < 11; ++t) {
    Node* out = b.addNode(t, t % 2 == 0 ? kInert : kStereoOut);
    Node* smoother = b.addNode(t, kSmoother);
    SongBuilder::setModulation(smoother, 0, t % 2 == 0 ? 5 : kVelocityKey, 100, 60000);
    for (int j = 0; j < 4; ++j) {
      if (t % 2 == 1) {
        SongBuilder::setRaw(out, j, static_cast<uint32_t>((t + j) % 8));
        SongBuilder::setRaw(out, 4 + j, static_cast<uint32_t>(j % 2));
      }
      b.connect(t, out, 2 + j, b.addNode(t, kInert));
    }
    if (t % 2 == 1) {
      b.connect(t, out, 0, b.addNode(t, kInert));
      b.connect(t, out, 1, b.addNode(t, kInert));
    }
  }
  b.rows(0, 16).rows(1, 7);
  for (int row = 0; row < 16; row += 2) {
    for (int t = 0; t < 11; ++t) b.note(0, t, 0, row, static_cast<uint8_t>(30 + row + t));
    b.lane(0, 2, 0, row, static_cast<uint8_t>(1 + row % 4), static_cast<uint8_t>(row * 15));
  }
  b.note(0, 6, 0, 5, kNoteCut).note(1, 6, 0, 2, 50).note(1, 3, 0, 3, kNoteOff);
  b.lane(0, 7, 1, 0, kLaneStepCommand, 0).lane(1, 7, 1, 4, kLaneStepCommand, 255);
  const int s = b.addStepTable(5, 2, 8);
  for (int step = 0; step < 5; ++step) {
    b.step(s, 0, step, {.slot = 0, .semitone = static_cast<int8_t>(step), .velocity = 6});
    b.step(s, 1, step, {.slot = 0, .semitone = 97, .velocity = 3});
  }
  return b.stream();
}

// Per block: the finished block, the master's next input and the bank just
// written; at the end the modulated parameters.
std::vector<float> renderBusySong(std::unique_ptr<Engine> e, int blocks) {
  Song& song = *e->song;
  std::vector<float> out;
  for (int block = 0; block < blocks; ++block) {
    for (int t = 0; t < song.trackCount; ++t) {
      const NodeGraph& g = song.tracks[t].graph;
      for (int n = 0; n < g.nodeCount; ++n) {
        if (g.nodes[n]->type != kInert) continue;
        fill(*g.nodes[n], 1000.0f * static_cast<float>((block + n * t) % 7) - 3000.0f,
             0.0001f * static_cast<float>(t + 1));
      }
    }
    sequencerTick(*e);
    out.insert(out.end(), finishedBlock(*e).begin(), finishedBlock(*e).end());
    out.insert(out.end(), e->seq.masterInput, e->seq.masterInput + kStereoBlock);
    const float* bank = e->seq.sendBanks[e->seq.busParity];
    out.insert(out.end(), bank, bank + kSendBuses * kBlockFrames);
  }
  for (int t = 0; t < song.trackCount; ++t)
    out.push_back(song.tracks[t].graph.nodes[1]->params[0].value);
  return out;
}

TEST(WorkerPool, RenderingIsTheSameThreadedOrNotAndRunAfterRun) {
  const std::vector<uint8_t> stream = busySong();
  constexpr int kBlocks = 400;
  // Each run loads, renders and tears down its own engine and pool.
  const std::vector<float> single = renderBusySong(loadEngineSingleThreaded(stream), kBlocks);
  for (int threads : {2, 2, 3, 16}) {
    const std::vector<float> threaded = renderBusySong(loadEngine(stream, threads), kBlocks);
    ASSERT_EQ(threaded.size(), single.size());
    EXPECT_EQ(std::memcmp(threaded.data(), single.data(), single.size() * sizeof(float)), 0)
        << threads << " threads";
  }
  // The song did make sound and sends.
  int nonZero = 0;
  for (float x : single) nonZero += x != 0.0f;
  EXPECT_GT(nonZero, static_cast<int>(single.size() / 4));
}

}  // namespace
}  // namespace synth

namespace synth {
namespace {

// A short song of real instruments: sends between tracks, a reverb on the
// master which sends back to an effect track, a step table of three columns
// at 16 steps per beat, a chorus, a delay and a reverb on an ordinary track.
// Per block: the finished block, every track's output and the bank just
// written, as bytes.
std::vector<float> renderThreadsSong(int threads, int blocks) {
  const std::string path = std::string(SYNTH_SOURCE_DIR) + "/tests/songs/threads.yaml";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const auto e = loadEngine(songsource::compileSong(text.str(), path).stream, threads);
  std::vector<float> out;
  // Rendered on a thread of the engine's own kind, as the programs do.
  std::thread renderer = startThread(
      [&](int) {
        const Song& song = *e->song;
        for (int b = 0; b < blocks; ++b) {
          sequencerTick(*e);
          out.insert(out.end(), finishedBlock(*e).begin(), finishedBlock(*e).end());
          for (int t = 0; t < song.trackCount; ++t) {
            const float* o = song.tracks[t].trackOutput;
            out.insert(out.end(), o, o + kStereoBlock);
          }
          const float* bank = e->seq.sendBanks[e->seq.busParity];
          out.insert(out.end(), bank, bank + kSendBuses * kBlockFrames);
        }
      },
      0);
  renderer.join();
  return out;
}

TEST(WorkerPool, EveryThreadCountRendersTheSameBytes) {
  constexpr int kBlocks = 700;  // both patterns and a little of the repeat
  const std::vector<float> one = renderThreadsSong(1, kBlocks);
  for (int threads : {2, 3, 9, 16}) {
    const std::vector<float> many = renderThreadsSong(threads, kBlocks);
    ASSERT_EQ(many.size(), one.size());
    EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float)), 0)
        << threads << " threads";
  }
  // Every track and the master's bus were heard.
  const size_t perBlock = static_cast<size_t>(kStereoBlock) * 8 + kSendBuses * kBlockFrames;
  for (size_t part = 0; part < 8; ++part) {
    double peak = 0.0;
    for (size_t b = 0; b < kBlocks; ++b) {
      for (int i = 0; i < kStereoBlock; ++i) {
        peak = std::max(
            peak, std::fabs(static_cast<double>(one[b * perBlock + part * kStereoBlock + i])));
      }
    }
    EXPECT_GT(peak, 1e-3) << (part == 0 ? "the mix" : "track " + std::to_string(part - 1));
  }
}

}  // namespace
}  // namespace synth
