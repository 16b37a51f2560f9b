// The node record and its parameters (reading, modulation, gate edges) and
// the graph engine (loading, connections, evaluation with stamps, the
// re-initialisation that follows a Sampler pre-render).
#include "engine/graph/graph.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/core/load_error.h"
#include "engine/core/stream_reader.h"
#include "engine/graph/constant_signals.h"
#include "engine/graph/node.h"
#include "engine/nodes/params.h"
#include "engine/platform/fp.h"
#include "engine/song/song.h"
#include "support/node_fixture.h"
#include "support/song_builder.h"

namespace synth {
namespace {

using testing::NodeFixture;
using testing::SongBuilder;

// Inert nodes never pull their inputs, so tests can connect anything to this type without
// evaluating what lies behind it.
constexpr int32_t kInert = 544;  // a type with no parameters, no initialisation, no processing

// ---------------------------------------------------------------------------
// Reading parameters

TEST(ReadParameters, ConsumesTheFieldsOfTheSchema) {
  // Expected size of each type's parameter fields in bytes; types with no parameters consume
  // nothing.
  struct Case {
    int32_t type;
    int bytes;
  };
  // Value fields sized by the width rule, plus 5 bytes (key, low, high) for
  // every modulatable parameter.
  const Case cases[] = {
      {kStereoOut, 8},  {kOscillator, 4},  {kEnvelope, 56},   {kReverb, 36},
      {kFilter, 17},    {kArithmetic, 26}, {kNoise, 1},       {kSpectralPad, 105},
      {kSampler, 10},   {kNotePitch, 2},   {kPitchOffset, 7}, {kConstant, 4},
      {kSmoother, 7},   {kDelay, 20},      {kChorus, 11},     {kTrackInput, 1},
      {kEqualiser, 40}, {kShaper, 20},     {kCompressor, 19}, {kMixer, 24},
      {kCrossfade, 14}, {547, 1},          {kGate, 1},        {520, 0},
      {kTempoRate, 0},  {kMultiply, 0},    {kInert, 0},       {767, 0},
  };
  // Every byte is 0x01, so each value, key, low and high reads non-zero, and 200 bytes outlast the
  // longest schema here (105 for kSpectralPad), so the reader never runs dry before a schema ends.
  const std::vector<uint8_t> bytes(200, 0x01);
  // Fixed here so the expected values are exact; under toward zero they match what loadSongModel
  // produces whatever the caller's mode, as the LoadGraph rounding test shows.
  ScopedRounding towardZero(FE_TOWARDZERO);
  BlockAllocator allocator;
  for (const Case& c : cases) {
    Node* node = createNode(allocator, c.type);
    StreamReader reader(bytes);
    readParameters(*node, reader);
    // position() counts bits, so a schema of N bytes ends at 8 * N.
    EXPECT_EQ(reader.position(), 8 * c.bytes) << "type " << c.type;
  }
}

TEST(ReadParameters, ValuesRoundTowardZeroAndAreNotClamped) {
  struct Case {
    const char* what;
    int32_t type;
    int param;
    std::vector<uint8_t> bytes;  // from the start of the node's fields
    uint32_t raw;
    float value;
  };
  // Raw 50 would map to exactly 0.5 with exact arithmetic; rounded toward zero it lands on the
  // float just below.
  const float justBelowHalf = std::nextafter(0.5f, 0.0f);
  const Case cases[] = {
      {"Constant raw 2147483647 is 0", kConstant, 0, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647u, 0.0f},
      {"Constant raw 2147484647 is exactly 1",
       kConstant,
       0,
       {0xE7, 0x03, 0x00, 0x80},
       2147484647u,
       1.0f},
      {"Envelope raw 50 is the float below 0.5",
       kEnvelope,
       0,
       {50, 0, 0, 0, 0, 0},
       50u,
       justBelowHalf},
      {"Envelope curve: the minimum -16 is added", kEnvelope, 6, {}, 0u, -1.6f},
      // Filter resonance depth: range 0..100 stored in a byte, 200 kept.
      {"Filter raw above the range",
       kFilter,
       4,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200},
       200u,
       200.0f},
  };
  ScopedRounding towardZero(FE_TOWARDZERO);
  BlockAllocator allocator;
  for (const Case& c : cases) {
    // Each case gives only the bytes up to its parameter; padding with zeros to 120 bytes
    // completes every schema, and for the curve case a zero raw shows the minimum -16 being added,
    // giving -1.6.
    std::vector<uint8_t> bytes = c.bytes;
    bytes.resize(120, 0);
    Node* node = createNode(allocator, c.type);
    StreamReader reader(bytes);
    readParameters(*node, reader);
    // raw is the stored integer before any mapping and value the mapped float; the filter's 200
    // passing through unchanged shows out-of-range raws are not clamped.
    EXPECT_EQ(node->params[c.param].raw, c.raw) << c.what;
    EXPECT_EQ(node->params[c.param].value, c.value) << c.what;
  }
}

TEST(ReadParameters, ModulatableParameterCarriesKeyLowHigh) {
  // Envelope parameter 0: value byte, zigzag key, low and high little-endian.
  const std::vector<uint8_t> bytes = {50, 0x10, 0x34, 0x12, 0x78, 0x56, 7, 0x05, 0, 0, 0xFF, 0xFF};
  ScopedRounding towardZero(FE_TOWARDZERO);
  BlockAllocator allocator;
  Node* node = createNode(allocator, kEnvelope);
  std::vector<uint8_t> stream = bytes;
  // Padded to the full 56-byte Envelope schema so the remaining parameters read zeros.
  stream.resize(56, 0);
  StreamReader reader(stream);
  readParameters(*node, reader);
  EXPECT_EQ(node->params[kEnvParam0].modKey, 8);
  EXPECT_EQ(node->params[kEnvParam0].modLow, 0x1234);
  EXPECT_EQ(node->params[kEnvParam0].modHigh, 0x5678);
  EXPECT_EQ(node->params[kEnvAttackTime].raw, 7u);
  EXPECT_EQ(node->params[kEnvAttackTime].modKey, -3);
  EXPECT_EQ(node->params[kEnvAttackTime].modHigh, 0xFFFF);
}

// ---------------------------------------------------------------------------
// Modulation

TEST(Modulate, InterpolatesBetweenTheModulationBounds) {
  // The bounds are always installed under key 8; key is what modulate() is passed, so a different
  // key must leave the value alone.
  struct Case {
    const char* what;
    int param;  // of an Envelope
    int32_t low, high;
    int32_t key;  // the key modulate() is called with
    float x;
    float expected;
  };
  const float untouched = 0.25f;
  // For parameter 0, low 0 and high 127 at x = 1 give 127, mapped to 1.27; high 1000 gives 10 by
  // the same path. For the curve parameter 6, x = 0.5 between 0 and 32 gives 16, and adding the
  // minimum -16 yields 0 before scaling.
  const Case cases[] = {
      {"x = 1 reaches high", 0, 0, 127, 8, 1.0f, 1.27f},
      {"x = 0 reaches low", 0, 0, 127, 8, 0.0f, 0.0f},
      {"bounds may run downwards", 0, 127, 0, 8, 1.0f, 0.0f},
      {"bounds are not limited by the stored range", 0, 0, 1000, 8, 1.0f, 10.0f},
      {"the minimum is added before scaling", 6, 0, 32, 8, 0.5f, 0.0f},
      {"a key no parameter has changes nothing", 0, 0, 127, 9, 1.0f, untouched},
  };
  // Modulation results are compared under round-to-nearest, not the toward-zero mode used for
  // reading.
  ScopedRounding nearest(FE_TONEAREST);
  BlockAllocator allocator;
  for (const Case& c : cases) {
    Node* node = createNode(allocator, kEnvelope);
    // Preset so that a case modulate() leaves alone is detectable.
    node->params[c.param].value = untouched;
    SongBuilder::setModulation(node, c.param, 8, c.low, c.high);
    modulate(*node, c.key, c.x);
    EXPECT_EQ(node->params[c.param].value, c.expected) << c.what;
  }
}

TEST(Modulate, TouchesOnlyModulatableParametersWithTheKey) {
  ScopedRounding nearest(FE_TONEAREST);
  BlockAllocator allocator;
  Node* node = createNode(allocator, kEnvelope);
  for (int i = 0; i < paramCount(kEnvelope); ++i) {
    node->params[i].value = 0.25f;
    // Even parameters get key 4 and odd ones key 5, all with bounds 0..100.
    SongBuilder::setModulation(node, i, i % 2 == 0 ? 4 : 5, 0, 100);
  }
  modulate(*node, 4, 1.0f);
  for (int i = 0; i < paramCount(kEnvelope); ++i) {
    // Modulation is set on every parameter, so the non-modulatable ones with key 4 check that the
    // descriptor, not just the key, decides what changes.
    const bool changes = i % 2 == 0 && descriptors(kEnvelope)[i].modulatable;
    if (changes) {
      EXPECT_NE(node->params[i].value, 0.25f) << "param " << i;
    } else {
      EXPECT_EQ(node->params[i].value, 0.25f) << "param " << i;  // other key or not modulatable
    }
  }
}

// ---------------------------------------------------------------------------
// Gate edges

TEST(GateDetector, ReportsEdgesThatCrossTheWholeBand) {
  // The detector has hysteresis: an onset needs a value strictly above the upper threshold, a
  // release a value at or below the lower one, and a value inside the band keeps the previous
  // state.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float high = 0.00011f;  // f(0.00011), the upper threshold itself
  const float low = 0.00009f;   // f(0.00009), the lower threshold itself
  struct Case {
    const char* what;
    std::vector<float> in;
    std::vector<int> edges;  // 0 none, 1 onset, 2 release
  };
  const Case cases[] = {
      {"on, hold, off, on", {0, 1, 1, 0, 1}, {0, 1, 0, 2, 1}},
      {"a step to the upper threshold is not an onset", {0, high}, {0, 0}},
      {"a step just past it is", {0, 0.000111f}, {0, 1}},
      {"rising into the band and on is no edge", {0, 0.0001f, 1}, {0, 0, 0}},
      {"falling into the band and off is no edge", {1, 0.0001f, 0}, {1, 0, 0}},
      {"a fall to the lower threshold is a release", {1, low}, {1, 2}},
      {"a fall just above it is not", {1, 0.0000901f}, {1, 0}},
      {"negative to high is an onset", {-1, 1}, {0, 1}},
      {"NaN gives no edge either way", {1, nan, 0, nan, 1}, {1, 0, 0, 0, 0}},
  };
  // A fresh detector per case, so a first sample already high reports an onset; a NaN also blocks
  // the next sample's edge, so 1, NaN, 0 gives no release.
  for (const Case& c : cases) {
    GateDetector g;
    std::vector<int> got;
    for (float x : c.in) got.push_back(g.update(x));
    EXPECT_EQ(got, c.edges) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Evaluation

TEST(Evaluate, SelfLoopReturnsTheNodesBlockAsItStands) {
  NodeFixture fx;
  Node* node = fx.add(kFilter);
  fx.initialiseAll();
  // The node feeds its own input 3, yet the run returns; the checks below show that a node already
  // at the current stamp is handed back as it stands instead of being evaluated again.
  NodeFixture::connect(node, 3, node);
  const float* out = fx.run(node);
  ASSERT_EQ(out, node->output);
  EXPECT_EQ(node->stamp, fx.stamp);
  // What the node's own processing gets when it pulls input 3 in the same
  // evaluation: its block, not a new evaluation.
  node->output[0] = 0.75f;
  EXPECT_EQ(pullInput(*node, 3, OneSignal), node->output);
  // 0.75 surviving the pull shows no processing ran during it.
  EXPECT_EQ(node->output[0], 0.75f);
  EXPECT_EQ(node->stamp, fx.stamp);
}

TEST(Evaluate, FanOutIsComputedOncePerStamp) {
  NodeFixture fx;
  Node* shared = fx.add(kOscillator);
  Node* a = fx.add(kInert);
  Node* b = fx.add(kInert);
  NodeFixture::connect(a, 1, shared);
  NodeFixture::connect(b, 2, shared);
  // The stamp is set by hand rather than through fx.run, so both evaluations share stamp 7.
  fx.ctx.evalStamp = 7;
  evaluate(*a, fx.ctx);
  evaluate(*b, fx.ctx);
  const float* viaA = pullInput(*a, 1, ZeroSignal);
  EXPECT_EQ(shared->stamp, 7);
  shared->output[5] = 123.0f;  // would be overwritten by a second processing
  const float* viaB = pullInput(*b, 2, ZeroSignal);
  EXPECT_EQ(viaA, viaB);
  EXPECT_EQ(shared->output[5], 123.0f);
  EXPECT_EQ(shared->stamp, 7);
  EXPECT_EQ(shared->context, &fx.ctx);  // the context is stored on cached calls too

  // A new stamp makes the cached block stale, so the next pull processes shared again and records
  // stamp 8.
  fx.ctx.evalStamp = 8;
  pullInput(*a, 1, ZeroSignal);
  EXPECT_EQ(shared->stamp, 8);
}

TEST(Evaluate, InertNodesKeepTheirBlockAndDoNotPullInputs) {
  NodeFixture fx;
  Node* below = fx.add(kOscillator);
  Node* inert = fx.constantSource(0.5f);
  // Connected at inputs 0 and 15, so a pull through either would reach the oscillator and stamp
  // it.
  NodeFixture::connect(inert, 0, below);
  NodeFixture::connect(inert, 15, below);
  const float* out = fx.run(inert);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[299], 0.5f);
  EXPECT_EQ(inert->stamp, fx.stamp);
  EXPECT_EQ(below->stamp, 0);  // the sub-graph behind it is never reached
  EXPECT_EQ(below->context, nullptr);
  // A fresh inert node outputs silence.
  Node* fresh = fx.add(kInert);
  const float* silent = fx.run(fresh);
  for (int i = 0; i < kStereoBlock; ++i) ASSERT_EQ(silent[i], 0.0f);
}

TEST(Evaluate, TypesWithoutProcessingAreInert) {
  // Between them the two lists cover every type from 512 to 549, plus 600 and 767.
  for (int32_t type : {520, 525, 528, 531, 533, 536, 538, 542, 544, 545, 547, 549, 600, 767}) {
    EXPECT_FALSE(hasProcessing(type)) << type;
  }
  for (int32_t type : {512, 513, 514, 515, 516, 517, 518, 519, 521, 522, 523, 524, 526,
                       527, 529, 530, 532, 534, 535, 537, 539, 540, 541, 543, 546, 548}) {
    EXPECT_TRUE(hasProcessing(type)) << type;
  }
}

TEST(Evaluate, UnconnectedInputReadsTheCallersDefault) {
  NodeFixture fx;
  Node* node = fx.add(kInert);
  fx.run(node);
  // The default pointer itself comes back, so callers can compare the result with ZeroSignal or
  // OneSignal.
  EXPECT_EQ(pullInput(*node, 4, ZeroSignal), ZeroSignal);
  EXPECT_EQ(pullInput(*node, 4, OneSignal), OneSignal);
}

// ---------------------------------------------------------------------------
// Loading

// A one-track song around the graph being tested.
SongBuilder oneTrack() {
  // Tests add their nodes and connections to track 0 of the returned builder.
  SongBuilder b;
  b.addTrack(1);
  b.rows(0, 1);
  return b;
}

TEST(LoadGraph, ConnectionBytesNameNodesOrNothing) {
  SongBuilder b = oneTrack();
  // Nodes are numbered in the order added: out is node 0, the output node, first is 1 and second
  // 2.
  Node* out = b.addNode(0, kInert);
  Node* first = b.addNode(0, kInert);
  Node* second = b.addNode(0, kInert);
  b.connect(0, out, 0, first);
  b.connect(0, out, 1, second);
  b.connect(0, second, 0, first);       // an earlier node
  b.connect(0, first, 0, second);       // a later node
  b.connect(0, first, 1, first);        // itself
  SongBuilder::connectByte(out, 2, 0);  // 0: unconnected (node 0 is never an input)
  SongBuilder::connectByte(out, 3, 3);  // = N
  SongBuilder::connectByte(out, 4, 4);  // > N
  SongBuilder::connectByte(out, 15, 255);
  const std::vector<uint8_t> stream = b.stream();

  Song song;
  loadSongModel(song, stream);
  const NodeGraph& g = song.tracks[0].graph;
  // Connection byte k names node k for 1 <= k < nodeCount; 0 and any byte of nodeCount or more
  // (here 3, 4 and 255) load as no connection.
  ASSERT_EQ(g.nodeCount, 3);
  EXPECT_EQ(g.outputNode(), g.nodes[0]);
  EXPECT_EQ(g.nodes[0]->inputs[0], g.nodes[1]);
  EXPECT_EQ(g.nodes[0]->inputs[1], g.nodes[2]);
  EXPECT_EQ(g.nodes[2]->inputs[0], g.nodes[1]);
  EXPECT_EQ(g.nodes[1]->inputs[0], g.nodes[2]);
  EXPECT_EQ(g.nodes[1]->inputs[1], g.nodes[1]);
  for (int k : {2, 3, 4, 5, 15}) EXPECT_EQ(g.nodes[0]->inputs[k], nullptr) << "input " << k;
  EXPECT_EQ(g.nodes[0]->inputBytes[4], 4);  // kept for rewriting
  EXPECT_EQ(g.nodes[0]->inputBytes[15], 255);
  for (int i = 0; i < 3; ++i) {
    // Loading leaves every node's stamp and the graph's evalStamp at 0.
    EXPECT_EQ(g.nodes[i]->stamp, 0);
    EXPECT_EQ(g.nodes[i]->type, kInert);
  }
  EXPECT_EQ(g.evalStamp, 0);
}

TEST(LoadGraph, EmptyGraphLoadsWhateverItsFormatByte) {
  // With no nodes any byte, including the valid 2, is accepted, and writing the song back
  // reproduces the stream byte for byte, so the format byte is kept as read.
  for (uint8_t format : {0, 1, 2, 3, 255}) {
    SongBuilder b = oneTrack();
    b.graphFormat(0, format);
    const std::vector<uint8_t> stream = b.stream();
    Song song;
    ASSERT_NO_THROW(loadSongModel(song, stream)) << "format " << int(format);
    EXPECT_EQ(song.tracks[0].graph.outputNode(), nullptr);
    EXPECT_EQ(song.tracks[0].graph.nodeCount, 0);
    EXPECT_EQ(writeSongStream(song), stream);
  }
}

TEST(LoadGraph, FormatByteOtherThanTwoIsAGraphFormatError) {
  // With a node present only format 2 loads; the error names the field and its byte offset in the
  // stream.
  for (uint8_t format : {0, 1, 3, 255}) {
    // Track 0 has a good graph, track 1's format byte is bad.
    SongBuilder b;
    b.addTrack(1);
    b.addTrack(1);
    b.rows(0, 1);
    b.addNode(0, kInert);
    b.addNode(1, kInert);
    b.graphFormat(1, format);
    const std::vector<uint8_t> stream = b.stream();
    // header 5, order 1, two track headers of 3, track 0's graph 2 + 1 + 16.
    const size_t formatOffset = 5 + 1 + 3 + 3 + 19;
    ASSERT_EQ(stream[formatOffset], format);
    Song song;
    try {
      loadSongModel(song, stream);
      ADD_FAILURE() << "format " << int(format) << " loaded";
    } catch (const GraphFormatError& e) {
      EXPECT_EQ(e.field(), "graph format byte");
      EXPECT_EQ(e.offset(), formatOffset);
    }
  }
}

TEST(LoadGraph, ParameterValuesDoNotDependOnTheCallersRounding) {
  SongBuilder b = oneTrack();
  Node* env = b.addNode(0, kEnvelope);
  SongBuilder::setRaw(env, 0, 50);
  const std::vector<uint8_t> stream = b.stream();
  // Loading sets its own rounding, so raw 50 becomes the float just below 0.5 under every caller
  // mode, the same as ReadParameters under toward zero.
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO}) {
    ScopedRounding callerMode(mode);
    Song song;
    loadSongModel(song, stream);
    EXPECT_EQ(song.tracks[0].graph.nodes[0]->params[kEnvParam0].value, std::nextafter(0.5f, 0.0f));
    EXPECT_EQ(std::fegetround(), mode);  // the caller's mode is restored
  }
}

// ---------------------------------------------------------------------------
// Re-initialisation after Sampler pre-renders

// Marks a node's state and gate detectors as a rendered block would leave them.
void dirty(Node& node) {
  // Only the first and last state bytes and each gate's last value are marked; isDirty samples the
  // same bytes and gate 3.
  node.state[0] = 0x5A;
  node.state[kNodeStateBytes - 1] = 0x5A;
  for (GateDetector& g : node.gates) g.last = 1.0f;
}

bool isDirty(const Node& node) {
  return node.state[0] == 0x5A && node.state[kNodeStateBytes - 1] == 0x5A &&
         node.gates[3].last == 1.0f;
}

TEST(SamplerPreRender, GraphWithoutSamplersIsLeftAlone) {
  NodeFixture fx;
  NodeGraph graph;
  for (int32_t type : {kInert, int32_t{kOscillator}, kInert})
    graph.nodes[graph.nodeCount++] = fx.add(type);
  for (int i = 0; i < graph.nodeCount; ++i) dirty(*graph.nodes[i]);
  runSamplerPreRenders(graph, fx.init);
  for (int i = 0; i < graph.nodeCount; ++i) {
    EXPECT_TRUE(isDirty(*graph.nodes[i])) << "node " << i;
    EXPECT_EQ(graph.nodes[i]->stamp, 0);
  }
  // No Sampler means no pre-render, so the fixture's pre-render stamp stays at its base.
  EXPECT_EQ(fx.preRenderStamp, kPreRenderStampBase);
}

TEST(SamplerPreRender, EveryNodeIsReinitialisedAfterEachSampler) {
  NodeFixture fx;
  NodeGraph graph;
  for (int32_t type : {kInert, int32_t{kSampler}, kInert})
    graph.nodes[graph.nodeCount++] = fx.add(type);
  // Initialised before the inert nodes are dirtied; the Sampler's own state is not checked
  // afterwards.
  fx.initialiseAll();
  dirty(*graph.nodes[0]);
  dirty(*graph.nodes[2]);
  runSamplerPreRenders(graph, fx.init);
  for (int i : {0, 2}) {
    const Node& n = *graph.nodes[i];
    // Re-initialisation zeroes state and resets gate detectors even on the inert type, which has
    // no initialisation of its own.
    EXPECT_EQ(n.state[0], 0) << "node " << i;
    EXPECT_EQ(n.state[kNodeStateBytes - 1], 0) << "node " << i;
    for (const GateDetector& g : n.gates) EXPECT_EQ(g.last, 0.0f) << "node " << i;
  }
}

TEST(SamplerPreRender, FiveTypesKeepTheirStateOnRepeatedInitialisation) {
  // Checked over the whole type range 512..767: these five keep their state when initialised
  // again, every other type does not.
  for (int32_t type = 512; type < 768; ++type) {
    const bool keeps = type == kReverb || type == kSpectralPad || type == kSampler ||
                       type == kDelay || type == kChorus;
    EXPECT_EQ(keepsStateOnReinit(type), keeps) << type;
  }
}

}  // namespace
}  // namespace synth
