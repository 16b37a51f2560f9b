/*
 * Checks routing and arithmetic node types one at a time. Each test adds a node to a NodeFixture,
 * sets stored or raw parameter values, connects constant or listed sources, runs blocks and
 * compares exact samples, usually the first and sample 149, to show the value holds across the
 * block. pulledThisRun compares a source's stamp with the fixture's current stamp, which lets the
 * tests tell inputs that are evaluated, even when their values are unused, from inputs that are
 * skipped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

// Sets parameters by their stored values, in order from parameter 0.
void setStoredAll(Node* n, const std::vector<int64_t>& stored) {
  // Entry i goes to parameter i; parameters past the end of the vector are left as they were.
  for (size_t i = 0; i < stored.size(); ++i)
    NodeFixture::setStored(n, static_cast<int>(i), stored[i]);
}

// A node's stamp equals the fixture's only if the node was evaluated during the latest run.
bool pulledThisRun(const NodeFixture& fx, const Node* n) { return n->stamp == fx.stamp; }

// ---------------------------------------------------------------------------
// Arithmetic

struct ArithmeticCase {
  const char* name;
  std::vector<int64_t> stored;  // operation, offsetA, offsetB, gainA, gainB, mixMode (eighths)
  // An empty optional leaves that input unconnected.
  std::optional<float> in0, in1, in2;
  float expected;
};

TEST(Arithmetic, OperationsAndMixLaws) {
  const float inf = std::numeric_limits<float>::infinity();
  // The expected values fit operand = input × gain/8 + offset/8. For example, in the third case
  // (1.5 × 2 + 0.5) + (3 × 0.5 − 1) = 4. Mix law 0 with amount 0.25 gives 0.75 × in0 + 0.25 × (1 +
  // 4) = 2.
  const ArithmeticCase cases[] = {
      {"signed power of a negative base", {2, 0, 0, 8, 8, 0}, -8.0f, 1.0f / 3.0f, {}, -2.0f},
      {"only input 0: in0 + offsetB", {0, 0, 3, 8, 0, 0}, 1.25f, {}, {}, 1.625f},
      {"offsets and gains scale both operands", {0, 4, -8, 16, 4, 0}, 1.5f, 3.0f, {}, 4.0f},
      {"multiply", {1, 8, 0, 8, 16, 0}, 2.0f, -1.5f, {}, -9.0f},
      {"mix law 1 unconnected keeps input 0", {1, 40, 0, 8, 8, 1}, 0.75f, 5.0f, {}, 0.75f},
      {"mix law 0 by the amount", {0, 0, 0, 8, 8, 0}, 1.0f, 4.0f, 0.25f, 2.0f},
      {"mix law 1 by the amount", {0, 0, 0, 8, 8, 1}, 1.0f, 4.0f, 0.25f, 4.0f},
      {"mix law 2: square root", {0, 0, 0, 8, 8, 2}, 1.0f, 4.0f, 0.25f, 3.0f},
      {"mix law 3: square root of 1 - m", {0, 0, 0, 8, 8, 3}, 1.0f, 4.0f, 0.75f, 3.0f},
      {"damaged mix law: result unmixed", {0, 0, 0, 8, 8, 7}, 1.0f, 4.0f, 0.0f, 5.0f},
      {"zero to a negative power", {2, 0, -8, 8, 8, 0}, 0.0f, {}, {}, inf},
      {"zero to a positive power", {2, 0, 8, 8, 8, 0}, 0.0f, {}, {}, 0.0f},
  };
  for (const ArithmeticCase& c : cases) {
    NodeFixture fx;
    Node* n = fx.add(kArithmetic);
    setStoredAll(n, c.stored);
    const std::optional<float> ins[] = {c.in0, c.in1, c.in2};
    for (int k = 0; k < 3; ++k) {
      if (ins[k]) NodeFixture::connect(n, k, fx.constantSource(*ins[k]));
    }
    const float* out = fx.run(n);
    EXPECT_EQ(out[0], c.expected) << c.name;
    EXPECT_EQ(out[149], c.expected) << c.name;
  }
}

// Under mix mode 7, input 2 does not affect the result, yet all three sources must still be
// evaluated in the run.
TEST(Arithmetic, PullsEveryInputEvenWhenUnused) {
  NodeFixture fx;
  Node* n = fx.add(kArithmetic);
  NodeFixture::setStored(n, kArithMixMode, 7);  // a mix law that ignores input 2
  Node* sources[3];
  for (int k = 0; k < 3; ++k) {
    sources[k] = fx.constantSource(1.0f);
    NodeFixture::connect(n, k, sources[k]);
  }
  fx.run(n);
  for (Node* s : sources) EXPECT_TRUE(pulledThisRun(fx, s));
}

// The threadsafe style re-runs the test binary for the child. A raw operation of 3, outside the
// operations 0 to 2 used above, must end the process with exit code 236.
TEST(ArithmeticDeathTest, InvalidOperationEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        NodeFixture fx;
        Node* n = fx.add(kArithmetic);
        NodeFixture::setRaw(n, 0, 3);
        fx.run(n);
      },
      ::testing::ExitedWithCode(236), "");
}

// ---------------------------------------------------------------------------
// PitchOffset

TEST(PitchOffset, ModesOnA440Base) {
  struct Case {
    int mode;
    int amount;
    std::optional<float> control;
    float expected;
  };
  // Both -76 giving an octave and -88 giving no shift fit a semitone count of amount + 88. In the
  // stepped modes the amount times the step, scaled by any control, is added in Hz: 2 × 100 × 0.5
  // gives 540.
  const Case cases[] = {
      {1, -76, {}, 880.0f},                // an octave up in semitones
      {2, -92, {}, 109.99999237060547f},   // two octaves down
      {0, 100, {}, 466.16375732421875f},   // one semitone up in cents
      {1, -88, {}, 440.0f},                // -88 semitones means none
      {1, -76, 0.5f, 622.2539672851562f},  // the control scales the shift
      {3, 5, {}, 440.5f},                  // steps of 0.1
      {4, -40, {}, 400.0f},                // steps of 1
      {5, -3, {}, 410.0f},                 // steps of 10
      {6, 2, 0.5f, 540.0f},                // steps of 100, scaled by the control
      {9, 7, {}, 447.0f},                  // a damaged mode acts as steps of 1
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* n = fx.add(kPitchOffset);
    // The mode is written raw and the amount as a stored value.
    NodeFixture::setRaw(n, 0, c.mode);
    NodeFixture::setStored(n, kPitchOffsetAmount, c.amount);
    NodeFixture::connect(n, 0, fx.constantSource(440.0f));
    if (c.control) NodeFixture::connect(n, 1, fx.constantSource(*c.control));
    const float* out = fx.run(n);
    EXPECT_EQ(out[0], c.expected) << "mode " << c.mode << " amount " << c.amount;
    EXPECT_EQ(out[149], c.expected) << "mode " << c.mode << " amount " << c.amount;
  }
}

// ---------------------------------------------------------------------------
// TrackInput

class TrackInputTest : public ::testing::Test {
 protected:
  // Each send bus sample holds 100 × bus + frame, so bus and frame can both be read back from the
  // value. The track input is interleaved stereo with left 1 and right 2.
  TrackInputTest() : sends(kSendBuses * kBlockFrames), input(kStereoBlock) {
    for (int s = 0; s < kSendBuses; ++s) {
      for (int i = 0; i < kBlockFrames; ++i) sends[s * kBlockFrames + i] = 100.0f * s + i;
    }
    for (int i = 0; i < kBlockFrames; ++i) {
      input[2 * i] = 1.0f;
      input[2 * i + 1] = 2.0f;
    }
    fx.ctx.sendBuffers = sends.data();
    fx.ctx.trackInput = input.data();
    node = fx.add(kTrackInput);
  }
  // Raw parameter 0 selects the source: 0 to 7 are send buses, 8 the left channel and 9 the right.
  const float* runSource(uint32_t source) {
    NodeFixture::setRaw(node, 0, source);
    return fx.run(node);
  }

  NodeFixture fx;
  std::vector<float> sends, input;
  Node* node;
};

TEST_F(TrackInputTest, ReadsBusesAndChannels) {
  for (uint32_t s : {0u, 3u, 7u}) {
    const float* out = runSource(s);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 100.0f * s + i) << s << " " << i;
  }
  for (uint32_t s : {8u, 9u}) {
    const float* out = runSource(s);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], s == 8 ? 1.0f : 2.0f) << s << " " << i;
  }
}

// Out-of-range selectors (10, 255) and a null send or input pointer must each produce zeros.
TEST_F(TrackInputTest, NoChannelGivesSilence) {
  struct Case {
    uint32_t source;
    bool noSends, noInput;
  };
  const Case cases[] = {
      {10, false, false}, {255, false, false}, {2, true, false}, {9, false, true}};
  for (const Case& c : cases) {
    fx.ctx.sendBuffers = sends.data();
    fx.ctx.trackInput = input.data();
    // Running bus 7 first leaves nonzero samples in the output buffer, so the case fails if the
    // node leaves the buffer as it was instead of writing zeros.
    runSource(7);  // leave a non-silent block behind
    if (c.noSends) fx.ctx.sendBuffers = nullptr;
    if (c.noInput) fx.ctx.trackInput = nullptr;
    const float* out = runSource(c.source);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f) << c.source << " " << i;
  }
}

// ---------------------------------------------------------------------------
// Multiply, Mixer

TEST(Multiply, ProductAndDefaults) {
  // With input 1 unconnected the product is 0; once it is connected, 3 × -0.5 gives -1.5.
  NodeFixture fx;
  Node* n = fx.add(kMultiply);
  NodeFixture::connect(n, 0, fx.constantSource(3.0f));
  EXPECT_EQ(fx.run(n)[0], 0.0f);  // input 1 unconnected reads zeros
  NodeFixture::connect(n, 1, fx.constantSource(-0.5f));
  EXPECT_EQ(fx.run(n)[149], -1.5f);
}

// Gains are in 64ths. Sample 1: 1 + 0.5 + 2 - 1 × 0.25 = 3.25.
TEST(Mixer, WeightsEachInputAndRoundsAfterEach) {
  NodeFixture fx;
  Node* n = fx.add(kMixer);
  // Adding 2^-24 to 1 is an exact tie in float and rounds to even, so 1 stays 1.
  const float tiny = std::ldexp(1.0f, -24);  // half an ulp of 1
  const std::vector<std::vector<float>> ins = {
      {1.0f, 1.0f}, {tiny, 0.5f}, {tiny, 2.0f}, {0.0f, -1.0f}};
  const int64_t gains[] = {64, 64, 64, 16};  // 1, 1, 1, 0.25
  for (int k = 0; k < 4; ++k) {
    NodeFixture::setStored(n, kMixerGain + k, gains[k]);
    NodeFixture::connect(n, k, fx.source(ins[k]));
  }
  const float* out = fx.run(n);
  // Summed in double, sample 0 would be 1 + 2^-23; rounding after each input keeps 1.
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 3.25f);
}

// No gains are set here and the output is all zeros, yet each of the four sources must still be
// evaluated.
TEST(Mixer, ZeroGainsStillEvaluateEveryInput) {
  NodeFixture fx;
  Node* n = fx.add(kMixer);
  Node* sources[4];
  for (int k = 0; k < 4; ++k) {
    sources[k] = fx.constantSource(0.5f + k);
    NodeFixture::connect(n, k, sources[k]);
  }
  const float* out = fx.run(n);
  for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  for (Node* s : sources) EXPECT_TRUE(pulledThisRun(fx, s));
}

// ---------------------------------------------------------------------------
// Crossfade

TEST(Crossfade, ControlMovesThroughTheInputs) {
  // Controls are in sixteenths, so -16 and 16 are -1 and 1. The control is mapped linearly from
  // controlA..controlB onto inputA..inputB: control 0 gives index 1.5, halfway between 20 and 30,
  // which is 25. Outside the range the nearer end is held.
  struct Case {
    const char* name;
    int controlA, controlB;  // sixteenths
    int inputA, inputB;
    float control;
    float expected;
  };
  // Inputs 0..3 hold 10, 20, 30, 40.
  const Case cases[] = {
      {"half-way between inputs 1 and 2", -16, 16, 0, 3, 0.0f, 25.0f},
      {"below the range holds input 0", -16, 16, 0, 3, -5.0f, 10.0f},
      {"above the range holds input 3", -16, 16, 0, 3, 5.0f, 40.0f},
      {"linear between neighbours", -16, 16, 0, 3, -0.5f, 17.5f},
      {"swapped: controlB hears input 1", -16, 16, 2, 1, 1.0f, 20.0f},
      {"swapped: controlA hears input 2", -16, 16, 2, 1, -1.0f, 30.0f},
      {"swapped: half-way", -16, 16, 2, 1, 0.0f, 25.0f},
      {"equal ends give that input", -16, 16, 2, 2, 0.7f, 30.0f},
      {"zero range at c0 gives the low end", 8, 8, 0, 3, 0.5f, 10.0f},
      {"zero range above c0 gives the high end", 8, 8, 0, 3, 1.0f, 40.0f},
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    Node* n = fx.add(kCrossfade);
    setStoredAll(n, {c.controlA, c.controlB, c.inputA, c.inputB});
    for (int k = 0; k < 4; ++k) NodeFixture::connect(n, k, fx.constantSource(10.0f * (k + 1)));
    NodeFixture::connect(n, 4, fx.constantSource(c.control));
    const float* out = fx.run(n);
    EXPECT_EQ(out[0], c.expected) << c.name;
    EXPECT_EQ(out[149], c.expected) << c.name;
  }
}

// ---------------------------------------------------------------------------
// VoiceSelect, Reciprocal

TEST(VoiceSelect, EachVoiceHearsItsInputOnly) {
  // Sixteen voices. Voice v hears input v up to 5, and voices 5 to 15 all hear input 5. Only the
  // selected source may be evaluated.
  NodeFixture fx(16);
  Node* n = fx.add(kVoiceSelect);
  Node* sources[6];
  for (int k = 0; k < 6; ++k) {
    sources[k] = fx.constantSource(static_cast<float>(k));
    NodeFixture::connect(n, k, sources[k]);
  }
  for (int voice : {0, 2, 4, 5, 9, 15}) {
    const int k = voice < 5 ? voice : 5;
    const float* out = fx.run(n, voice);
    EXPECT_EQ(out[0], static_cast<float>(k)) << voice;
    EXPECT_EQ(out[149], static_cast<float>(k)) << voice;
    for (int j = 0; j < 6; ++j)
      EXPECT_EQ(pulledThisRun(fx, sources[j]), j == k) << voice << " " << j;
  }
}

// An unconnected input reads as 1. Divisors of 0, -3 and 0.001 all give 1 / 0.001f rounded to
// float, so the divisor is held at 0.001 or above.
TEST(Reciprocal, FlooredDivisor) {
  NodeFixture fx;
  Node* n = fx.add(kReciprocal);
  EXPECT_EQ(fx.run(n)[0], 1.0f);  // unconnected: 1 / 1
  NodeFixture::connect(n, 0, fx.source({0.5f, 0.0f, -3.0f, 4.0f, 0.001f}));
  const float* out = fx.run(n);
  EXPECT_EQ(out[0], 2.0f);
  EXPECT_EQ(out[1], 999.9999389648438f);
  EXPECT_EQ(out[2], 999.9999389648438f);
  EXPECT_EQ(out[3], 0.25f);
  EXPECT_EQ(out[4], 999.9999389648438f);
}

// ---------------------------------------------------------------------------
// Gate

TEST(Gate, OpensForWholeBlocksAfterTheLastOnset) {
  // The gate starts open as if at an onset. The rise at sample 100 of block 1000 restarts the
  // count, and block 1001 stays high without a new onset, so the gate holds 1176 blocks from 1000
  // and shuts at 2176.
  NodeFixture fx;
  Node* n = fx.add(kGate);
  NodeFixture::setStored(n, kGateOpenSeconds, 4);  // 1176 blocks
  Node* signal = fx.constantSource(0.5f);
  Node* gate = fx.constantSource(0.0f);
  NodeFixture::connect(n, 0, signal);
  NodeFixture::connect(n, 1, gate);
  fx.initialise(n);

  for (int block = 0; block < 2300; ++block) {
    if (block == 1000) {
      for (int i = 0; i < kBlockFrames; ++i) gate->output[i] = i < 100 ? 0.0f : 1.0f;
    } else if (block == 1001) {
      for (int i = 0; i < kBlockFrames; ++i) gate->output[i] = 1.0f;
    }
    // Open for the first 1176 blocks, then from block 1000 (the onset's
    // block, passed whole) through block 2175.
    const bool open = block < 2176;
    const float* out = fx.run(n);
    // The signal input is evaluated only while the gate is open.
    ASSERT_EQ(pulledThisRun(fx, signal), open) << "block " << block;
    ASSERT_EQ(out[0], open ? 0.5f : 0.0f) << "block " << block;
    ASSERT_EQ(out[149], open ? 0.5f : 0.0f) << "block " << block;
  }
}

// With input 1 unconnected each voice reads its gate from ctx.gateSignal and keeps its own count;
// both voices shut after 294 blocks.
TEST(Gate, UnconnectedGateFollowsEachVoice) {
  NodeFixture fx(2);
  Node* n = fx.add(kGate);
  NodeFixture::setStored(n, kGateOpenSeconds, 1);  // 294 blocks
  NodeFixture::connect(n, 0, fx.constantSource(0.5f));
  fx.initialise(n);
  auto runVoice = [&](int voice, const float* gateSignal) {
    fx.ctx.gateSignal = gateSignal;
    return fx.run(n, voice)[0];
  };
  for (int block = 0; block < 300; ++block) {
    for (int voice = 0; voice < 2; ++voice) {
      ASSERT_EQ(runVoice(voice, ZeroSignal), block < 294 ? 0.5f : 0.0f) << block << " " << voice;
    }
  }
  // Voice 0 gets a note (an onset at sample 1), voice 1 stays silent.
  EXPECT_EQ(runVoice(0, GateOnset), 0.5f);
  // Voice 0's onset reopens voice 0 only; voice 1, still silent, stays shut.
  EXPECT_EQ(runVoice(1, ZeroSignal), 0.0f);
  EXPECT_EQ(runVoice(0, OneSignal), 0.5f);
  EXPECT_EQ(runVoice(1, OneSignal), 0.5f);  // after silence, a high first sample is an onset
}

// With zero open time even an onset leaves the gate shut, and the signal is not evaluated.
TEST(Gate, ZeroSecondsStaysShut) {
  NodeFixture fx;
  Node* n = fx.add(kGate);
  Node* signal = fx.constantSource(0.5f);
  NodeFixture::connect(n, 0, signal);
  fx.initialise(n);
  fx.ctx.gateSignal = GateOnset;
  EXPECT_EQ(fx.run(n)[0], 0.0f);
  EXPECT_FALSE(pulledThisRun(fx, signal));
}

// ---------------------------------------------------------------------------
// Types without processing

TEST(InertNode, Type547IsSilentAndPullsNothing) {
  NodeFixture fx;
  Node* n = fx.add(kUnusedParam547);
  NodeFixture::setStored(n, kType547Param0, 200);
  Node* src = fx.constantSource(3.0f);
  NodeFixture::connect(n, 0, src);
  fx.initialise(n);
  const float* out = fx.run(n);
  for (int i = 0; i < kStereoBlock; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(src->stamp, 0);
}

}  // namespace
}  // namespace synth
