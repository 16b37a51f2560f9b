/*
 * Checks the reverb node against PlainReverb, a scalar reference that runs eight damped feedback
 * combs, sums them into four allpasses in series and blends the result with the dry input. Each
 * test builds a node through makeReverb, which sets the six stored parameters and then initialises
 * it, and drives it through runBlock, which copies the input into the source node's output before
 * running the node. The checks cover bit-exact agreement, delay lengths derived from the room
 * under two rounding modes, the timing of an impulse, the mix law, denormal flushing on worker
 * threads, voices past the initialised count, and reinitialisation into the same storage.
 */
#include "engine/nodes/reverb.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

// Indices of the six parameters, used both for the node's params array and for PlainReverb's p[6].
enum { kLevel = 0, kRoom = 1, kCombFeedback = 2, kAllpassFeedback = 3, kLowpass = 4, kMix = 5 };

// Fixed-seed linear congruential noise: equal n gives an equal sequence, so the worker and
// non-worker renders below receive identical input.
std::vector<float> noise(size_t n, float scale = 1.0f) {
  std::vector<float> v(n);
  uint32_t seed = 987654321;
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the state divided by 2^24 lie in [0, 1), so after subtracting 0.5 each
    // sample lies in [-0.5, 0.5) times scale.
    x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * scale;
  }
  return v;
}

// The reverberator written out plainly, one comb and one allpass at a time in
// scalar single precision. The node processes the combs as vectors; the two
// must agree bit for bit on a thread that keeps denormals.
class PlainReverb {
 public:
  // Each comb line gets capacity cells: the room in samples, truncated, plus one. For example, 1 s
  // gives 44101 and stored room 1 gives 690. The capacity is fixed here, so later room changes can
  // only clamp against it.
  explicit PlainReverb(float roomSeconds)
      : capacity_(static_cast<int>(static_cast<double>(roomSeconds) * 44100.0) + 1) {
    for (auto& line : comb_) line.assign(capacity_, 0.0f);
    for (auto& line : allpass_) line.assign(kAllpassCapacity, 0.0f);
  }

  // p: level, roomSeconds, combFeedback, allpassFeedback, combLowpass, mix.
  void block(const float p[6], const float* x, float* out) {
    // nearbyint follows the thread's current rounding mode. Under FE_TONEAREST, 0.125 s is 5512.5
    // samples and rounds to the even value 5512; under FE_TOWARDZERO every conversion truncates.
    const float room = static_cast<float>(std::nearbyint(static_cast<double>(p[kRoom]) * 44100.0));
    int combLength[8], allpassLength[4];
    for (int c = 0; c < 8; ++c) {
      // Each comb length is tuning times room, rounded, then clamped to capacity - 1 so that the
      // position index stays inside the line.
      const double n = std::nearbyint(static_cast<double>(kReverbCombTuning[c]) * room);
      combLength[c] = static_cast<int>(std::min(n, static_cast<double>(capacity_ - 1)));
    }
    for (int k = 0; k < 4; ++k) {
      const double n = std::nearbyint(static_cast<double>(room) * kReverbAllpassTuning[k]);
      // Allpass lengths are clamped to 7999 no matter how far the room grows, as the 200 s case
      // shows.
      allpassLength[k] = static_cast<int>(std::min(n, 7999.0));
    }
    const float level = p[kLevel], fb = p[kCombFeedback], ag = p[kAllpassFeedback];
    const float lp = p[kLowpass], keep = 1.0f - lp, mix = p[kMix];
    // wet rises from 0 at mix 0 to 1 at mix 0.5 and then holds. dry holds at 1 up to mix 0.5 and
    // then falls to 0 at mix 1. For example, mix 0.25 gives wet 0.5 and dry 1, and mix 1 gives wet
    // 1 and dry 0.
    const double wet = std::min(2.0 * mix, 1.0);
    const double dry = 1.0 - std::max((mix - 0.5) * 2.0, 0.0);
    // Comb c's damping filter is fed by the output of comb kMirror[c]. This reverses the order
    // within each group of four, so the feedback crosses between combs.
    static constexpr int kMirror[8] = {3, 2, 1, 0, 7, 6, 5, 4};

    for (int i = 0; i < kBlockFrames; ++i) {
      const float e = x[i] * kReverbInputGain;
      float o[8];
      // All eight outputs of this sample are read before any comb is written.
      for (int c = 0; c < 8; ++c) o[c] = comb_[c][combPos_[c]];
      for (int c = 0; c < 8; ++c) {
        // One-pole lowpass: lp 1 passes the mirrored output straight through, and lp 0 keeps the
        // previous damping value.
        damping_[c] = o[kMirror[c]] * lp + damping_[c] * keep;
        comb_[c][combPos_[c]] = e + fb * damping_[c];
        // The position runs from 0 to combLength inclusive, so a comb cycles through length + 1
        // cells. Length 1116 returns an impulse after 1117 samples, and length 0 keeps the
        // position at 0.
        combPos_[c] = combPos_[c] < combLength[c] ? combPos_[c] + 1 : 0;
      }
      // Float addition is not associative, so bit-exact agreement depends on this exact pairing of
      // combs 3 with 7, 2 with 6, 1 with 5 and 0 with 4.
      const float s = ((o[3] + o[7]) + (o[2] + o[6])) + ((o[1] + o[5]) + (o[0] + o[4]));
      double y = s;
      // Each allpass works in double and stores y + b*ag as a float in its line. It passes on b -
      // y, so with silent lines it outputs -y, and four stages give y back unchanged.
      for (int k = 0; k < 4; ++k) {
        const double b = allpass_[k][allpassPos_[k]];
        allpass_[k][allpassPos_[k]] = static_cast<float>(y + b * ag);
        // Unlike the combs, an allpass wraps on reaching its length, so it cycles through exactly
        // length cells. Length 0 keeps it on cell 0.
        if (++allpassPos_[k] >= allpassLength[k]) allpassPos_[k] = 0;
        y = b - y;
      }
      // y is rounded to float, then 2^-103 is added and the sum rounded to float again before the
      // guard is removed in double. For values far below 2^-103 this snaps the result to the float
      // spacing there, 2^-126.
      const double guard = 0x1p-103;
      const double r =
          static_cast<float>(static_cast<double>(static_cast<float>(y)) + guard) - guard;
      // The wet and dry terms are combined in double and rounded to float once.
      out[i] = static_cast<float>(r * level * wet + x[i] * dry);
    }
  }

 private:
  // Length of every comb line, set once from the room given at construction.
  int capacity_;
  std::vector<float> comb_[8];
  std::vector<float> allpass_[4];
  // Comb positions, allpass positions and damping states all start at zero, as in a freshly
  // initialised node.
  int combPos_[8] = {};
  int allpassPos_[4] = {};
  float damping_[8] = {};
};

// Integers passed to setStored. They are not the parameter values that node->param returns.
struct ReverbSetup {
  uint32_t level, room, combFeedback, allpassFeedback, lowpass, mix;  // stored values
};

// The stored values are set before initialise so that the comb capacity follows the stored room.
// Later changes to params[].value act as modulation only.
Node* makeReverb(NodeFixture& fx, Node* src, const ReverbSetup& s) {
  Node* n = fx.add(kReverb);
  NodeFixture::connect(n, 0, src);
  NodeFixture::setStored(n, kLevel, s.level);
  NodeFixture::setStored(n, kRoom, s.room);
  NodeFixture::setStored(n, kCombFeedback, s.combFeedback);
  NodeFixture::setStored(n, kAllpassFeedback, s.allpassFeedback);
  NodeFixture::setStored(n, kLowpass, s.lowpass);
  NodeFixture::setStored(n, kMix, s.mix);
  fx.initialise(n);
  return n;
}

// Overwrites the source's output with the given block, runs the node for the voice and returns a
// copy, because the node's output buffer is reused by the next run.
std::vector<float> runBlock(NodeFixture& fx, Node* node, Node* src, const float* in,
                            int voice = 0) {
  std::copy(in, in + kBlockFrames, src->output);
  const float* out = fx.run(node, voice);
  return std::vector<float>(out, out + kBlockFrames);
}

// Marks the calling thread as a worker (vector denormals flushed) for a scope.
struct AsWorkerThread {
  // The destructor always clears the flag; it does not restore an earlier setting.
  explicit AsWorkerThread(bool on) { setThreadFlushesVectorDenormals(on); }
  ~AsWorkerThread() { setThreadFlushesVectorDenormals(false); }
};

// Runs 80 blocks of noise through the node and through PlainReverb and requires every sample to
// match exactly. The reference reads the same parameter values each block, so modulated rooms
// reach both.
TEST(ReverbTest, MatchesThePlainReverberator) {
  struct Case {
    const char* name;
    ReverbSetup setup;
    float inputScale;
    std::vector<float> roomByPhase;  // roomSeconds for each quarter of the run; empty: as stored
  };
  const Case cases[] = {
      {"one-second room", {16, 64, 50, 32, 40, 31}, 1.0f, {}},
      {"room 0: one-sample loops", {12, 0, 60, 20, 63, 62}, 1.0f, {}},
      {"full feedback, no damping", {16, 16, 63, 63, 63, 40}, 1.0f, {}},
      // Shrinking leaves positions beyond the new lengths; growing past the
      // initial room clamps the combs to their lines and, at 200 s, the
      // allpasses to theirs.
      {"room modulated while running",
       {16, 40, 55, 30, 20, 45},
       1.0f,
       {0.625f, 0.1f, 3.984375f, 200.0f}},
      {"denormal-level input", {16, 8, 62, 40, 30, 31}, 1e-36f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture fx;
    Node* src = fx.constantSource(0.0f);
    Node* node = makeReverb(fx, src, c.setup);
    // The reference is built from the initialised room, so its comb capacity equals the node's.
    PlainReverb plain(node->param(kRoom));

    const int blocks = 80;
    const std::vector<float> in = noise(blocks * kBlockFrames, c.inputScale);
    for (int b = 0; b < blocks; ++b) {
      // b * 4 / blocks picks a quarter: blocks 0-19 use the first entry, 20-39 the second, and so
      // on.
      if (!c.roomByPhase.empty()) node->params[kRoom].value = c.roomByPhase[b * 4 / blocks];
      float p[6];
      for (int k = 0; k < 6; ++k) p[k] = node->param(k);
      float expected[kBlockFrames];
      plain.block(p, &in[b * kBlockFrames], expected);
      const std::vector<float> out = runBlock(fx, node, src, &in[b * kBlockFrames]);
      for (int i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(out[i], expected[i]) << "block " << b << " sample " << i;
      }
    }
  }
}

// Evaluates once under a chosen rounding mode and reads the lengths the node derived. Every case
// sits in one rounding mode for the whole evaluation, because nearbyint-style conversions follow
// it.
TEST(ReverbTest, DelayLengthsFollowTheRoom) {
  struct Case {
    const char* name;
    uint32_t storedRoom;
    std::optional<float> roomAtRun;  // a modulated value after initialisation
    int rounding;                    // FE_TOWARDZERO: inside a pre-render on the loading thread
    int32_t capacity;
    int32_t combs[8];
    int32_t allpasses[4];
  };
  const Case cases[] = {
      {"1 s",
       64,
       {},
       FE_TONEAREST,
       44101,
       {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
       {556, 441, 341, 225}},
      {"1 s in a pre-render: conversions truncate",
       64,
       {},
       FE_TOWARDZERO,
       44101,
       {1115, 1188, 1277, 1355, 1422, 1491, 1556, 1616},
       {555, 440, 340, 224}},
      {"0.125 s: 5512.5 samples round to even",
       8,
       {},
       FE_TONEAREST,
       5513,
       {139, 148, 160, 169, 178, 186, 195, 202},
       {69, 55, 43, 28}},
      {"0 s", 0, {}, FE_TONEAREST, 1, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
      {"grown past the comb lines",
       1,
       3.984375f,
       FE_TONEAREST,
       690,
       {689, 689, 689, 689, 689, 689, 689, 689},
       {2215, 1757, 1359, 896}},
      {"grown past the allpass lines",
       1,
       200.0f,
       FE_TONEAREST,
       690,
       {689, 689, 689, 689, 689, 689, 689, 689},
       {7999, 7999, 7999, 7999}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture fx;
    Node* node = makeReverb(fx, fx.constantSource(0.5f), {16, c.storedRoom, 40, 40, 40, 31});
    if (c.roomAtRun) node->params[kRoom].value = *c.roomAtRun;
    {
      ScopedRounding mode(c.rounding);
      // Voice 0 and a new stamp, set by hand because evaluate is called directly instead of
      // through fx.run.
      fx.ctx.voiceIndex = 0;
      fx.ctx.evalStamp = ++fx.stamp;
      evaluate(*node, fx.ctx);
    }
    const ReverbState& s = nodeState<ReverbState>(*node);
    EXPECT_EQ(s.combCapacity, c.capacity);
    // Only bank 0 is checked; all lengths derive from the same room.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(s.banks[0].length[k], c.combs[k]) << "comb " << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.allpasses[k].length, c.allpasses[k]) << "allpass " << k;
  }
}

// Mix 1 gives wet 1 and dry 0, so the output is the reverberated impulse alone. Comb 0 is the
// shortest, so its return at sample 1117 is the first nonzero sample.
TEST(ReverbTest, ImpulseFirstReturnsAfterTheShortestComb) {
  // Comb 0 cycles through 1116 + 1 cells; the silent allpasses each pass the
  // negated value straight through, so the four signs cancel.
  for (uint32_t level : {16u, 8u, 5u}) {
    SCOPED_TRACE(level);
    NodeFixture fx;
    Node* src = fx.constantSource(0.0f);
    Node* node = makeReverb(fx, src, {level, 64, 50, 50, 50, 0});
    node->params[kMix].value = 1.0f;  // fully wet: reachable through modulation only
    std::vector<float> out;
    std::vector<float> in(8 * kBlockFrames, 0.0f);
    in[0] = 1.0f;
    for (int b = 0; b < 8; ++b) {
      const std::vector<float> block = runBlock(fx, node, src, &in[b * kBlockFrames]);
      out.insert(out.end(), block.begin(), block.end());
    }
    for (int n = 0; n <= 1116; ++n) ASSERT_EQ(out[n], 0.0f) << "sample " << n;
    // At sample 1117 only comb 0 holds the impulse. The expected value is the impulse scaled by
    // the input gain and the level, computed in double as the node's final stage does.
    EXPECT_EQ(out[1117], static_cast<float>(static_cast<double>(0.015f) * node->param(kLevel)));
  }
}

// Mix 0 gives wet 0 and dry 1, so the output equals the input bit for bit. Level 0 with mix 1
// makes both terms zero.
TEST(ReverbTest, MixBalancesDryAgainstWet) {
  const std::vector<float> in = noise(kBlockFrames);
  {
    SCOPED_TRACE("mix 0: the input exactly, while the tail builds");
    NodeFixture fx;
    Node* src = fx.constantSource(0.0f);
    Node* node = makeReverb(fx, src, {16, 8, 50, 50, 50, 0});
    for (int b = 0; b < 3; ++b) EXPECT_EQ(runBlock(fx, node, src, in.data()), in);
    const ReverbState& s = nodeState<ReverbState>(*node);
    // The combs keep running under mix 0: bank 0's damping state and the first cell of comb 7 are
    // already nonzero.
    EXPECT_NE(s.banks[0].damping[0], 0.0f);
    EXPECT_NE(s.banks[0].buffer[7][0], 0.0f);
  }
  {
    SCOPED_TRACE("mix 1 with level 0: silence");
    NodeFixture fx;
    Node* src = fx.constantSource(0.0f);
    Node* node = makeReverb(fx, src, {0, 8, 50, 50, 50, 0});
    node->params[kMix].value = 1.0f;
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(runBlock(fx, node, src, in.data()), std::vector<float>(kBlockFrames, 0.0f));
    }
  }
}

TEST(ReverbTest, VectorDenormalsFlushOnlyOnWorkerThreads) {
  const ReverbSetup setup{16, 8, 60, 40, 30, 31};
  // Renders blocks with or without the worker flag and checks that the MXCSR control bits are the
  // same after each block. It can also copy bank 0's comb 0 line for inspection.
  auto render = [&](bool worker, float scale, int blocks, std::vector<float>* combLine) {
    AsWorkerThread thread(worker);
    NodeFixture fx;
    Node* src = fx.constantSource(0.0f);
    Node* node = makeReverb(fx, src, setup);
    const std::vector<float> in = noise(blocks * kBlockFrames, scale);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      // Control bits only: the sticky exception flags (bits 0-5) may be
      // raised by the block's own arithmetic.
      constexpr unsigned kControl = ~0x3Fu;
      const unsigned csr = _mm_getcsr() & kControl;
      const std::vector<float> block = runBlock(fx, node, src, &in[b * kBlockFrames]);
      EXPECT_EQ(_mm_getcsr() & kControl, csr) << "the flush must not outlive the comb stage";
      out.insert(out.end(), block.begin(), block.end());
    }
    const ReverbState& s = nodeState<ReverbState>(*node);
    if (combLine) combLine->assign(s.banks[0].buffer[0], s.banks[0].buffer[0] + s.combCapacity);
    return out;
  };

  // Ordinary signals never produce denormals in a few blocks: both agree.
  EXPECT_EQ(render(true, 1.0f, 20, nullptr), render(false, 1.0f, 20, nullptr));

  // Inputs around 1e-37 scale to denormal comb inputs. The worker's combs
  // treat them as zero; elsewhere they are kept, and once the shortest comb
  // (139 samples at this room) returns, the two outputs part by amounts of
  // the order of the smallest normal float, never more.
  std::vector<float> workerLine, mainLine;
  // Input scaled to about 1e-37 makes the comb inputs denormal.
  const std::vector<float> worker = render(true, 1e-37f, 4, &workerLine);
  const std::vector<float> other = render(false, 1e-37f, 4, &mainLine);
  // On the worker thread every cell of the comb line is exactly zero, while the other thread keeps
  // subnormal values.
  EXPECT_EQ(workerLine, std::vector<float>(workerLine.size(), 0.0f));
  EXPECT_TRUE(std::any_of(mainLine.begin(), mainLine.end(),
                          [](float v) { return std::fpclassify(v) == FP_SUBNORMAL; }));
  // Samples 0 to 139 precede the first return of the 139-length comb, which cycles through 140
  // cells, so both threads must agree there exactly.
  EXPECT_TRUE(std::equal(worker.begin(), worker.begin() + 140, other.begin()));
  EXPECT_NE(worker, other);
  for (size_t i = 0; i < worker.size(); ++i) {
    // The two outputs must differ somewhere but never by 2^-120 or more.
    ASSERT_LT(std::fabs(static_cast<double>(worker[i]) - other[i]), 0x1p-120) << "sample " << i;
  }

  // The dry path is scalar and never flushed: a denormal input passes exactly.
  {
    AsWorkerThread thread(true);
    NodeFixture fx;
    Node* src = fx.constantSource(0.0f);
    Node* node = makeReverb(fx, src, {16, 8, 60, 40, 30, 0});
    // 1e-40 is below the smallest normal float. With mix 0 the output is the dry term alone.
    const std::vector<float> in(kBlockFrames, 1e-40f);
    ASSERT_EQ(std::fpclassify(in[0]), FP_SUBNORMAL);
    EXPECT_EQ(runBlock(fx, node, src, in.data()), in);
  }
}

// The fixture is initialised for two voices. Voice 1 produces output, while voice 2 must return
// zeros, leave every state byte unchanged and still evaluate its input.
TEST(ReverbTest, VoicesBeyondInitVoiceCountAreSilentAndTouchNoState) {
  NodeFixture fx(2);
  Node* src = fx.constantSource(0.0f);
  Node* node = makeReverb(fx, src, {16, 4, 50, 50, 50, 31});
  const std::vector<float> in = noise(kBlockFrames);
  runBlock(fx, node, src, in.data(), 1);
  ASSERT_NE(node->output[0], 0.0f);

  unsigned char before[kNodeStateBytes];
  std::memcpy(before, node->state, sizeof before);
  EXPECT_EQ(runBlock(fx, node, src, in.data(), 2), std::vector<float>(kBlockFrames, 0.0f));
  EXPECT_EQ(src->stamp, fx.stamp);  // the input was still pulled
  EXPECT_EQ(std::memcmp(before, node->state, sizeof before), 0);
}

// Reinitialising with first=false must keep the same comb and allpass storage without allocating
// more. It must also reset positions and damping and clear the lines, so that silent input then
// gives exactly silent output on both voices.
TEST(ReverbTest, ReinitialisationGivesSilentLinesInTheSameStorage) {
  NodeFixture fx(2);
  Node* src = fx.constantSource(0.0f);
  Node* node = makeReverb(fx, src, {16, 8, 60, 50, 50, 0});
  node->params[kMix].value = 1.0f;
  const std::vector<float> in = noise(kBlockFrames);
  for (int b = 0; b < 10; ++b) {
    for (int v = 0; v < 2; ++v) runBlock(fx, node, src, in.data(), v);
  }
  ASSERT_NE(node->output[0], 0.0f);

  const ReverbState& s = nodeState<ReverbState>(*node);
  const float* combs = s.combStorage;
  const ReverbAllpass* allpasses = s.allpasses;
  const size_t bytes = fx.allocator.bytesAllocated();
  fx.initialise(node, /*first=*/false);

  EXPECT_EQ(fx.allocator.bytesAllocated(), bytes);
  EXPECT_EQ(s.combStorage, combs);
  EXPECT_EQ(s.allpasses, allpasses);
  for (int v = 0; v < 2; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(s.banks[v].position[3], 0);
    EXPECT_EQ(s.banks[v].damping[5], 0.0f);
    // The allpasses are laid out four per voice, so index 4*v + 2 is voice v's third allpass.
    EXPECT_EQ(s.allpasses[4 * v + 2].position, 0);
    const std::vector<float> silence(kBlockFrames, 0.0f);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(runBlock(fx, node, src, silence.data(), v), silence);
  }
}

}  // namespace
}  // namespace synth
