#include "engine/nodes/sampler.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/stream_reader.h"
#include "engine/graph/graph.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/spectral_pad.h"
#include "support/node_fixture.h"

namespace synth {
namespace {

using testing::NodeFixture;

// Stored parameter values. The default note, A4, renders at exactly 440 Hz
// on either rounding, so 440 Hz on input 1 plays one sample per sample.
struct SamplerParams {
  int note = 9;
  int octave = 4;
  int seconds = 1;  // 1 -> 691 samples, 2 -> 1383, 255 -> 176400
  int search = 0;
  int startFraction = 0;
  int endFraction = 255;
  int mode = 0;
  int retrigger = 1;
};

Node* addSampler(NodeFixture& fx, const SamplerParams& p) {
  Node* s = fx.add(kSampler);
  NodeFixture::setStored(s, kSamplerNote, p.note);
  NodeFixture::setStored(s, kSamplerOctave, p.octave);
  NodeFixture::setStored(s, kSamplerSeconds, p.seconds);
  NodeFixture::setStored(s, kSamplerLoopSearch, p.search);
  NodeFixture::setStored(s, kSamplerLoopStartFraction, p.startFraction);
  NodeFixture::setStored(s, kSamplerLoopEndFraction, p.endFraction);
  NodeFixture::setStored(s, kSamplerLoopMode, p.mode);
  NodeFixture::setStored(s, kSamplerRetrigger, p.retrigger);
  return s;
}

SamplerState& samplerState(Node* s) { return nodeState<SamplerState>(*s); }

void preRender(NodeFixture& fx, Node* s) {
  ScopedRounding tz(FE_TOWARDZERO);
  preRenderSampler(*s, fx.init);
}

// A sampler that recorded a constant 0.5 and plays at 440 Hz, initialised
// again after its pre-render as the graph does, ready to play.
Node* preRenderedHalfSampler(NodeFixture& fx, const SamplerParams& p) {
  Node* s = addSampler(fx, p);
  fx.connect(s, 0, fx.constantSource(0.5f));
  fx.connect(s, 1, fx.constantSource(440.0f));
  fx.initialise(s);
  preRender(fx, s);
  fx.initialise(s, false);
  return s;
}

// Sample j holds j, and the region is loopStart..loopEnd: with linear data
// the cubic returns the played point, loopStart + pos + 1.
void setRampRegion(Node* s, int loopStart, int loopEnd) {
  SamplerState& st = samplerState(s);
  for (int j = 0; j < kSamplerCapacity; ++j) st.sample[j] = static_cast<float>(j);
  st.loopStart = loopStart;
  st.loopEnd = loopEnd;
}

std::vector<float> block(const float* p) { return std::vector<float>(p, p + kBlockFrames); }

TEST(Sampler, OneShotRetriggerPlaysTheRegionOncePerGateOnset) {
  for (const bool gateOnInput2 : {false, true}) {
    SCOPED_TRACE(gateOnInput2 ? "gate on input 2" : "voice gate");
    NodeFixture fx;
    Node* s = addSampler(fx, {});
    fx.connect(s, 1, fx.constantSource(440.0f));
    Node* gate = fx.constantSource(0.0f);
    if (gateOnInput2) fx.connect(s, 2, gate);
    fx.initialise(s);
    setRampRegion(s, 100, 110);

    const float* gates[] = {GateOnset, OneSignal, GateRelease, GateOnset};
    for (int b = 0; b < 4; ++b) {
      SCOPED_TRACE(b);
      if (gateOnInput2) {
        std::memcpy(gate->output, gates[b], sizeof(float) * kBlockFrames);
        fx.ctx.gateSignal = ZeroSignal;
      } else {
        fx.ctx.gateSignal = gates[b];
      }
      const std::vector<float> out = block(fx.run(s, 0));
      std::vector<float> expected(kBlockFrames, 0.0f);
      if (gates[b] == GateOnset) {
        // Parked at sample 0, restarted at sample 1, ten samples at the
        // rendered pitch (the last two read the clamped end), then exact zeros.
        for (int i = 1; i <= 10; ++i) expected[i] = static_cast<float>(100 + i);
      }
      EXPECT_EQ(out, expected);
      EXPECT_EQ(samplerState(s).position[0], 10.0);
    }
  }
}

TEST(Sampler, ParkedOrUnmovedVoicesGiveAConstantOutput) {
  struct Case {
    const char* name;
    int mode;
    int retrigger;
    bool frequencyConnected;  // 440 Hz on input 1, else unconnected
    float first;              // output at sample 0
    float rest;               // output at every later sample of three blocks
  };
  const Case cases[] = {
      {"one-shot without retrigger stays parked", 0, 0, true, 0.0f, 0.0f},
      {"one-shot, input 1 unconnected, parked", 0, 0, false, 0.0f, 0.0f},
      {"one-shot retriggered, input 1 unconnected", 0, 1, false, 0.0f, 101.0f},
      {"looping, input 1 unconnected", 1, 0, false, 101.0f, 101.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeFixture fx;
    SamplerParams p;
    p.mode = c.mode;
    p.retrigger = c.retrigger;
    Node* s = addSampler(fx, p);
    if (c.frequencyConnected) fx.connect(s, 1, fx.constantSource(440.0f));
    fx.initialise(s);
    setRampRegion(s, 100, 110);
    const double start = samplerState(s).position[0];
    EXPECT_EQ(start, c.mode == 0 ? 176409.0 : 0.0);
    for (int b = 0; b < 3; ++b) {
      fx.ctx.gateSignal = GateOnset;  // an onset in every block
      const float* out = fx.run(s, 0);
      for (int i = 0; i < kBlockFrames; ++i) {
        ASSERT_EQ(out[i], b == 0 && i == 0 ? c.first : c.rest) << b << ' ' << i;
      }
    }
    if (c.retrigger == 0) {
      EXPECT_EQ(samplerState(s).position[0], start);
    }
  }
}

TEST(Sampler, LoopWrapsFromLoopEndBackToLoopStart) {
  NodeFixture fx;
  SamplerParams p;
  p.mode = 1;
  p.retrigger = 0;
  Node* s = addSampler(fx, p);
  fx.connect(s, 1, fx.constantSource(220.0f));  // half the rendered pitch: 0.5 per sample
  fx.initialise(s);
  setRampRegion(s, 100, 110);  // the loop plays samples 101..109, 100
  const float* out = fx.run(s, 0);

  struct Point {
    int sample;  // position = sample / 2, modulo 10
    float value;
  };
  const Point points[] = {
      {0, 101.0f},  {1, 101.5f},    {13, 107.5f},  // linear inside the region
      {14, 108.0f}, {15, 109.125f},                // the last tap wraps to sample 100
      {16, 109.0f}, {17, 104.5f},                  // taps 108 109 | 100 101
      {18, 100.0f}, {19, 99.875f},                 // taps 109 | 100 101 102
      {20, 101.0f},                                // back at the loop start
  };
  for (const Point& pt : points) EXPECT_EQ(out[pt.sample], pt.value) << pt.sample;
  for (int i = 0; i + 20 < kBlockFrames; ++i) ASSERT_EQ(out[i], out[i + 20]) << i;
  EXPECT_EQ(samplerState(s).position[0], 5.0);  // 75 samples played, modulo 10
}

TEST(Sampler, ReadOffsetOnInput3IsPlacedLikeThePosition) {
  struct Case {
    int mode;
    float offset;  // samples
    float value;   // output with the position at 0
  };
  const Case cases[] = {
      {1, -3.0f, 108.0f},  // from the loop end: taps 107 108 109 | 100
      {1, 23.0f, 104.0f},  // wrapped: 3
      {1, 2.5f, 103.0f},   // the fraction of the offset is not interpolated
      {0, 50.0f, 110.0f},  // one-shot: every tap held at the loop end
      {0, -50.0f, 101.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " offset " << c.offset);
    NodeFixture fx;
    SamplerParams p;
    p.mode = c.mode;
    Node* s = addSampler(fx, p);
    fx.connect(s, 3, fx.constantSource(c.offset));
    fx.initialise(s);
    setRampRegion(s, 100, 110);
    fx.ctx.gateSignal = GateOnset;  // restarts the one-shot voice at sample 1
    const float* out = fx.run(s, 0);
    EXPECT_EQ(out[1], c.value);
    EXPECT_EQ(out[kBlockFrames - 1], c.value);
  }
}

TEST(Sampler, PositionIsHeldInSinglePrecision) {
  // At 100000 a float step is 1/128: a speed of 0.001 samples per sample
  // never moves the voice, because the position is rounded to single
  // precision every sample (before reading in one-shot mode, by the loop
  // placement after the step when looping).
  const float freq = 0.44f;
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    NodeFixture fx;
    SamplerParams p;
    p.mode = mode;
    p.retrigger = 0;
    Node* s = addSampler(fx, p);
    fx.connect(s, 1, fx.constantSource(freq));
    fx.initialise(s);
    setRampRegion(s, 0, kSamplerParkedPosition);
    samplerState(s).position[0] = 100000.0;
    for (int b = 0; b < 2; ++b) {
      const float* out = fx.run(s, 0);
      for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 100001.0f) << b << ' ' << i;
    }
    EXPECT_EQ(samplerState(s).position[0], mode == 0 ? 100000.0 + freq / 440.0 : 100000.0);
  }
}

// A source block whose quiet samples tell the loop-point search apart: |x| is
// 1 except 0.25 at 40 and 90 and 0.125 at 120 and 135.
std::vector<float> searchPattern() {
  std::vector<float> b(kStereoBlock, 1.0f);
  b[40] = 0.25f;
  b[90] = -0.25f;
  b[120] = 0.125f;
  b[135] = -0.125f;
  return b;
}

TEST(Sampler, LoopPointsFromFractionsAndSearch) {
  struct Case {
    int search, startFraction, endFraction;
    int32_t loopStart, loopEnd;
  };
  // 691 samples: L = 690; fraction f of 255 gives trunc(f(f / 255) * 690).
  const Case cases[] = {
      {0, 64, 192, 173, 519},
      {0, 192, 64, 173, 519},   // ordered
      {0, 100, 100, 270, 271},  // equal fractions: one sample long
      {0, 255, 0, 0, 690},
      // 0..676, 337 samples searched from each end: the earliest 0.125 (120,
      // not 135) and the 0.125 nearest to the end (585, not 570).
      {255, 0, 250, 120, 585},
      // 13 samples searched, all 1: the first seen wins on each side.
      {10, 0, 250, 0, 676},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "search " << c.search << " fractions " << c.startFraction
                                      << ' ' << c.endFraction);
    NodeFixture fx;
    SamplerParams p;
    p.search = c.search;
    p.startFraction = c.startFraction;
    p.endFraction = c.endFraction;
    Node* s = addSampler(fx, p);
    fx.connect(s, 0, fx.source(searchPattern()));
    fx.initialise(s);
    preRender(fx, s);
    EXPECT_EQ(samplerState(s).loopStart, c.loopStart);
    EXPECT_EQ(samplerState(s).loopEnd, c.loopEnd);
  }
}

TEST(Sampler, LoopPointsOutsideTheSampleAreClampedIntoTheBuffer) {
  struct Case {
    int seconds, startFraction, endFraction;
    int32_t loopStart, loopEnd;
  };
  const Case cases[] = {
      {255, 0, 256, 0, 176409},  // 256/255 of 176399 is 177090
      {255, 256, 256, 176409, 176409},
      {0, 256, 0, 0, 0},  // L = -1: points -1 and 0
  };
  for (const Case& c : cases) {
    NodeFixture fx;
    SamplerParams p;
    p.seconds = c.seconds;
    p.startFraction = c.startFraction;
    p.endFraction = c.endFraction;
    Node* s = addSampler(fx, p);
    fx.initialise(s);
    preRender(fx, s);
    EXPECT_EQ(samplerState(s).loopStart, c.loopStart) << c.seconds << ' ' << c.startFraction;
    EXPECT_EQ(samplerState(s).loopEnd, c.loopEnd) << c.seconds << ' ' << c.startFraction;
  }
}

TEST(Sampler, LoopOfNoLengthIsSilent) {
  // Fractions that clamp both loop points onto one sample: an empty region.
  struct Case {
    int seconds, startFraction, endFraction;
  };
  const Case cases[] = {{255, 256, 256}, {0, 256, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seconds << ' ' << c.startFraction);
    NodeFixture fx;
    SamplerParams p;
    p.seconds = c.seconds;
    p.startFraction = c.startFraction;
    p.endFraction = c.endFraction;
    p.mode = 1;
    Node* s = preRenderedHalfSampler(fx, p);
    ASSERT_EQ(samplerState(s).loopStart, samplerState(s).loopEnd);
    for (const float* gate : {GateOnset, OneSignal, GateRelease}) {
      fx.ctx.gateSignal = gate;
      const float* out = fx.run(s, 0);
      for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    }
  }
  // One sample of loop is a region: it plays that sample.
  NodeFixture fx;
  SamplerParams p;
  p.mode = 1;
  Node* s = addSampler(fx, p);
  fx.connect(s, 1, fx.constantSource(440.0f));
  fx.initialise(s);
  setRampRegion(s, 100, 101);
  EXPECT_EQ(fx.run(s, 0)[0], 100.0f);
}

TEST(Sampler, ParkedVoiceOverTheWholeBufferStaysSilentUntilRetriggered) {
  NodeFixture fx;
  SamplerParams p;
  p.seconds = 255;
  p.endFraction = 256;  // region 0..176409: its length equals the parked position
  Node* s = preRenderedHalfSampler(fx, p);

  fx.ctx.gateSignal = ZeroSignal;
  for (int b = 0; b < 3; ++b) {
    const float* out = fx.run(s, 0);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f) << b << ' ' << i;
  }
  fx.ctx.gateSignal = GateOnset;
  EXPECT_EQ(fx.run(s, 0)[1], 0.5f);

  // Near the end: the rendered 176400 samples, the zero tail, then silence
  // from the position equal to the region length on.
  samplerState(s).position[0] = 176395.0;
  fx.ctx.gateSignal = OneSignal;
  const float* out = fx.run(s, 0);
  EXPECT_EQ(out[0], 0.5f);
  for (int i = 14; i < kBlockFrames; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(samplerState(s).position[0], 176409.0);
}

TEST(Sampler, PreRenderRecordsTheSourceBlocks) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "unconnected");
    NodeFixture fx;
    std::vector<float> pattern(kStereoBlock);
    for (int j = 0; j < kStereoBlock; ++j) pattern[j] = static_cast<float>(j + 1) / 256.0f;
    Node* src = fx.source(pattern);
    Node* s = addSampler(fx, {});  // 691 samples: five blocks
    if (connected) fx.connect(s, 0, src);
    fx.initialise(s);
    std::fill_n(samplerState(s).sample, kSamplerCapacity, 7.0f);  // a previous recording
    preRender(fx, s);

    const float* sample = samplerState(s).sample;
    for (int i = 0; i < 691; ++i) {
      ASSERT_EQ(sample[i], connected ? pattern[i % kBlockFrames] : 0.0f) << i;
    }
    for (int i = 691; i < kSamplerCapacity; ++i) ASSERT_EQ(sample[i], 0.0f) << i;
    EXPECT_EQ(fx.preRenderStamp, kPreRenderStampBase + (connected ? 5 : 0));
    EXPECT_EQ(src->stamp, connected ? kPreRenderStampBase + 4 : 0);
  }
}

TEST(Sampler, PreRenderHoldsOneNoteRisingAtTheSecondSample) {
  // The source is a one-shot sampler retriggered by the pre-render's gate:
  // it restarts at the onset of the second sample and, the gate being held,
  // never again, so the recording is its ramp from sample 1 on.
  NodeFixture fx;
  Node* inner = addSampler(fx, {});
  fx.connect(inner, 1, fx.constantSource(440.0f));
  Node* outer = addSampler(fx, {});
  fx.connect(outer, 0, inner);
  fx.initialiseAll();
  setRampRegion(inner, 0, 1000);
  preRender(fx, outer);
  const float* sample = samplerState(outer).sample;
  EXPECT_EQ(sample[0], 0.0f);
  for (int i = 1; i < 691; ++i) ASSERT_EQ(sample[i], static_cast<float>(i)) << i;
}

// Encodes a node block: format 2, node records with every parameter field at
// its stream width (modulation fields with a key that never matches), then
// the connection records.
struct StreamNode {
  int32_t type;
  std::vector<int64_t> stored;  // stored values of parameters 0, 1, ...; missing ones at min
  std::vector<uint8_t> inputs;  // connection bytes of inputs 0, 1, ...
};

std::vector<uint8_t> encodeGraph(const std::vector<StreamNode>& nodes) {
  std::vector<uint8_t> bytes = {2, static_cast<uint8_t>(nodes.size())};
  for (const StreamNode& n : nodes) {
    bytes.push_back(static_cast<uint8_t>(n.type - kFirstNodeType));
    const ParamDescriptor* d = descriptors(n.type);
    for (int i = 0; d[i].scale != 0.0f; ++i) {
      const int64_t stored = i < static_cast<int>(n.stored.size()) ? n.stored[i] : d[i].min;
      const uint32_t raw = static_cast<uint32_t>(stored - d[i].min);
      const int width = fieldWidth(d[i].min, d[i].max);
      for (int b = 0; b <= (width - 1) >> 3; ++b) bytes.push_back((raw >> (8 * b)) & 0xFF);
      if (d[i].modulatable) bytes.insert(bytes.end(), {0xFF, 0, 0, 0, 0});
    }
  }
  for (const StreamNode& n : nodes) {
    for (int k = 0; k < kMaxInputs; ++k) {
      bytes.push_back(k < static_cast<int>(n.inputs.size()) ? n.inputs[k] : 0);
    }
  }
  return bytes;
}

std::vector<int64_t> padStored() {
  std::vector<int64_t> p = {3, 40, 20, 1};
  for (int k = 1; k <= 50; ++k) p.push_back(k <= 3 ? 30000 / k : 0);
  p.push_back(5);  // seed
  return p;
}

TEST(Sampler, TwoSamplersInALoadedGraphContinueOneStampCounter) {
  // Node 0 records 1383 samples (10 blocks) and node 1 691 (5 blocks), both
  // of the pad on node 2; node 3 is an envelope.
  NodeFixture fx;
  const std::vector<uint8_t> stream = encodeGraph({
      {kSampler, {9, 4, 2, 0, 0, 255, 0, 1}, {2}},
      {kSampler, {9, 4, 1, 0, 0, 255, 0, 1}, {2}},
      {kSpectralPad, padStored(), {}},
      {kEnvelope, {}, {}},
  });
  NodeGraph graph;
  {
    ScopedRounding tz(FE_TOWARDZERO);
    StreamReader reader(stream);
    loadGraph(graph, reader, fx.init);
    EXPECT_TRUE(reader.atEnd());
  }
  ASSERT_EQ(graph.nodeCount, 4);
  Node* pad = graph.nodes[2];
  EXPECT_EQ(fx.preRenderStamp, kPreRenderStampBase + 15);
  EXPECT_EQ(pad->stamp, kPreRenderStampBase + 14);

  // The same pad, freshly initialised and played on the loading thread's
  // rounding: each pre-render hears it from its initial state.
  Node* ref = fx.add(kSpectralPad);
  const std::vector<int64_t> stored = padStored();
  for (int i = 0; i < static_cast<int>(stored.size()); ++i)
    NodeFixture::setStored(ref, i, stored[i]);
  fx.initialise(ref);
  const size_t tableBytes = sizeof(std::complex<double>) * kPadTableSize;
  EXPECT_EQ(std::memcmp(nodeState<SpectralPadState>(*pad).table,
                        nodeState<SpectralPadState>(*ref).table, tableBytes),
            0);
  EXPECT_EQ(std::memcmp(nodeState<SpectralPadState>(*pad).phase,
                        nodeState<SpectralPadState>(*ref).phase, sizeof(double) * kMaxVoices),
            0);
  std::vector<float> heard;
  {
    ScopedRounding tz(FE_TOWARDZERO);
    VoiceContext ctx;
    for (int b = 0; b < 10; ++b) {
      ctx.evalStamp = b + 1;
      const float* out = evaluate(*ref, ctx);
      heard.insert(heard.end(), out, out + kBlockFrames);
    }
  }
  const float* first = samplerState(graph.nodes[0]).sample;
  const float* second = samplerState(graph.nodes[1]).sample;
  for (int i = 0; i < 1383; ++i) ASSERT_EQ(first[i], heard[i]) << i;
  for (int i = 0; i < 691; ++i) ASSERT_EQ(second[i], heard[i]) << i;
  EXPECT_NE(heard[700], 0.0f);
}

TEST(Sampler, PreRenderKeepsSampleAndPadTableAndReinitialisesTheRest) {
  NodeFixture fx;
  Node* s = addSampler(fx, {});
  Node* src = fx.source(searchPattern());
  fx.connect(s, 0, src);
  Node* pad = fx.add(kSpectralPad);
  const std::vector<int64_t> stored = padStored();
  for (int i = 0; i < static_cast<int>(stored.size()); ++i)
    NodeFixture::setStored(pad, i, stored[i]);
  Node* env = fx.add(kEnvelope);
  Node* freshEnv = fx.add(kEnvelope);
  fx.initialiseAll();

  SpectralPadState& ps = nodeState<SpectralPadState>(*pad);
  const std::vector<std::complex<double>> table(ps.table, ps.table + kPadTableSize);
  const std::complex<double>* tableBuffer = ps.table;
  double startPhases[kMaxVoices];
  std::memcpy(startPhases, ps.phase, sizeof startPhases);
  const float* sampleBuffer = samplerState(s).sample;
  const size_t allocated = fx.allocator.bytesAllocated();

  fx.run(pad, 0);  // moves voice 0
  std::memset(env->state, 0xA5, sizeof env->state);
  for (Node* n : {s, pad, env}) n->gates[3].last = 1.0f;

  NodeGraph graph;
  for (Node* n : {s, src, pad, env}) graph.nodes[graph.nodeCount++] = n;
  {
    ScopedRounding tz(FE_TOWARDZERO);
    runSamplerPreRenders(graph, fx.init);
  }

  EXPECT_EQ(fx.allocator.bytesAllocated(), allocated);
  EXPECT_EQ(samplerState(s).sample, sampleBuffer);
  EXPECT_EQ(samplerState(s).sample[40], 0.25f);
  EXPECT_EQ(ps.table, tableBuffer);
  EXPECT_EQ(std::memcmp(table.data(), ps.table, sizeof(std::complex<double>) * kPadTableSize), 0);
  EXPECT_EQ(std::memcmp(startPhases, ps.phase, sizeof startPhases), 0);
  EXPECT_EQ(std::memcmp(env->state, freshEnv->state, sizeof env->state), 0);
  for (Node* n : {s, pad, env}) EXPECT_EQ(n->gates[3].last, 0.0f);
}

}  // namespace
}  // namespace synth
