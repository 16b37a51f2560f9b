// Noise sources: white noise from a multiplicative congruential generator, or
// coloured noise from three one-pole low-passes over a 15-bit integer source.
#include <cstdint>

#include "engine/core/random.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"

namespace synth {
namespace {

// ---------------------------------------------------------------------------
// Noise (518): parameter 0 noiseKind, 0 white, anything else coloured.
// ---------------------------------------------------------------------------

// The 15-bit integer source of the coloured noise. Each node owns one, set to 1
// at every initialisation, so the output depends only on the song and not on
// how the rendering threads interleave.
struct Rand15 {
  uint32_t x;  // linear congruential state, full 32-bit range

  // 0..32767.
  int next() {
    x = x * 214013u + 2531011u;
    return static_cast<int>((x >> 16) & 0x7FFFu);
  }
};

struct NoiseState {
  MultiplicativeRandom white;  // shared by every voice of the node; 10 after initialisation
  Rand15 rand;                 // coloured noise source; 1 after initialisation
  float p1[kMaxVoices];        // filter 1 state per voice, 0..32767
  float p2[kMaxVoices];        // filter 2 state per voice, 0..32767
  float p3[kMaxVoices];        // filter 3 state per voice, 0..32767
};

// Coloured noise constants, all single precision. Each filter is
// p = pole * p + (1 - pole) * new; the weighted sum approximates noise whose
// spectrum falls with frequency.
constexpr float kPole1 = 0.3190000057220459f;
constexpr float kPole2 = 0.775600016117096f;
constexpr float kPole3 = 0.9613000154495239f;
constexpr float kWeight1 = 0.021092379465699196f;
constexpr float kWeight2 = 0.0711347833275795f;
constexpr float kWeight3 = 0.6887356042861938f;
constexpr float kScale = 6.103701889514923e-05f;  // f(2/32767): 0..32767 onto 0..2
constexpr float kOffset = 0.7809627652168274f;    // sum of the weights: centres on 0
constexpr double kColouredGain = 4.0;

static_assert(static_cast<double>(kWeight1) == 0.021092379465699196);
static_assert(static_cast<double>(kWeight2) == 0.0711347833275795);
static_assert(static_cast<double>(kWeight3) == 0.6887356042861938);
static_assert(static_cast<double>(kScale) == 6.103701889514923e-05);
static_assert(static_cast<double>(kOffset) == 0.7809627652168274);

constexpr uint32_t kWhiteSeed = 10;
constexpr uint32_t kRandSeed = 1;

}  // namespace

void initNoise(Node& node, InitContext&) {
  NoiseState& s = nodeState<NoiseState>(node);
  s.white.setSeed(kWhiteSeed);
  s.rand.x = kRandSeed;
}

void processNoise(Node& node) {
  NoiseState& s = nodeState<NoiseState>(node);
  float* out = node.output;

  if (node.param(kNoiseKind) == 0.0f) {
    MultiplicativeRandom gen = s.white;
    for (int i = 0; i < kBlockFrames; ++i) out[i] = gen.nextSigned();
    s.white = gen;
    return;
  }

  const int v = node.context->voiceIndex;
  Rand15 rng = s.rand;
  float p1 = s.p1[v];
  float p2 = s.p2[v];
  float p3 = s.p3[v];
  for (int i = 0; i < kBlockFrames; ++i) {
    const double a = rng.next();
    p1 = f32(a + (p1 - a) * kPole1);
    const double b = rng.next();
    p2 = f32(b + (p2 - b) * kPole2);
    const double c = rng.next();
    const double q = c + (p3 - c) * kPole3;
    p3 = f32(q);
    // The third term takes the unrounded q.
    const double sum =
        static_cast<double>(p1) * kWeight1 + static_cast<double>(p2) * kWeight2 + q * kWeight3;
    out[i] = f32((sum * kScale - kOffset) * kColouredGain);
  }
  s.rand = rng;
  s.p1[v] = p1;
  s.p2[v] = p2;
  s.p3[v] = p3;
}

// --- Node-type record --------------------------------------------------------

namespace {

constexpr const char* kNoiseKindLabels[] = {"white", "coloured"};
constexpr ParamDescriptor kNoiseParams[] = {
    {kScale1, 0, 1, false, "noiseKind",
     "white (flat spectrum) or coloured (falling towards the highs)", readsAs(kNoiseKindLabels)},
    kEndOfParams};

}  // namespace

SYNTH_NAMED(kNoiseParams, kNoiseKind, "noiseKind");

const NodeTypeRecord kNoiseRecord = {.type = kNoise,
                                     .name = "Noise",
                                     .params = kNoiseParams,
                                     .paramCount = countParams(kNoiseParams),
                                     .init = initNoise,
                                     .process = processNoise};

}  // namespace synth
