// Delay and Chorus: ring buffers per voice read at a fractional position with
// linear interpolation. Both write the newest sample one cell ahead of the
// position they read relative to, so a delay of D samples is heard D + 1
// samples after the input. Output is wet only.
#include "engine/nodes/delay_chorus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/block_allocator.h"
#include "engine/core/float_constants.h"
#include "engine/core/random.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"

namespace synth {

namespace {

// Keeps the read position of any delay below 2^23 samples positive before the
// modulo; larger delays are reduced by the modulo fix-up instead.
constexpr double kDelayReadOffset = 8388608.0;
// Same idea for the chorus; a swept tap delay never exceeds 4 x 65535 samples.
constexpr double kChorusReadOffset = 2205000.0;

int clampVoices(int n) { return std::clamp(n, 0, kMaxVoices); }

// Storage for `voices` lines of `lineFloats` samples: the existing block when
// it is large enough (a repeated initialisation), a new one otherwise. The
// first `voices` lines are cleared either way.
float* prepareLines(float* lines, int32_t& allocatedVoices, int voices, int lineFloats,
                    BlockAllocator& allocator) {
  if (lines == nullptr || allocatedVoices < voices) {
    lines = allocator.allocateArray<float>(static_cast<size_t>(std::max(voices, 1)) * lineFloats);
    allocatedVoices = voices;
  }
  std::memset(lines, 0, sizeof(float) * static_cast<size_t>(voices) * lineFloats);
  return lines;
}

void writeSilence(float* out) { std::fill(out, out + kBlockFrames, 0.0f); }

template <bool kFeedbackOn>
SYNTH_CLONED_KERNEL int32_t runDelayLine(float* line, int32_t pos, const float* in0,
                                         const float* in1, double delayTime, double modDepth,
                                         double feedback, float* out) {
  for (int i = 0; i < kBlockFrames; ++i) {
    const double d = (static_cast<double>(in1[i]) * modDepth + delayTime) * 44100.0;
    double r = fmodPowerOfTwo(static_cast<double>(pos) - d + kDelayReadOffset, 32768.0);
    // Delays of 2^23 samples or more leave a negative remainder; a NaN delay
    // (only from a NaN modulation input) reads cell 0.
    if (r < 0.0) r += 32768.0;
    if (!(r < 32768.0)) r = 0.0;
    const double k = std::floor(r);
    const int32_t cell = static_cast<int32_t>(k);
    const int32_t next = (cell + 1) & (kDelayLineFloats - 1);
    const double a = line[cell];
    const double value = a + (static_cast<double>(line[next]) - a) * (r - k);
    pos = (pos + 1) & (kDelayLineFloats - 1);
    if constexpr (kFeedbackOn) {
      line[pos] = f32(feedback * value + static_cast<double>(in0[i]));
      out[i] = f32(value * feedback);
    } else {
      line[pos] = in0[i];
      out[i] = f32(value);
    }
  }
  return pos;
}

}  // namespace

// ---- Delay ------------------------------------------------------------------
// One modulated delay line per voice with optional feedback. Input 0 audio,
// input 1 adds modDepth seconds of delay per unit.

void initDelay(Node& node, InitContext& init) {
  DelayState& s = nodeState<DelayState>(node);
  s.voiceCount = clampVoices(init.initVoiceCount);
  s.lines =
      prepareLines(s.lines, s.allocatedVoices, s.voiceCount, kDelayLineFloats, *init.allocator);
  // Write positions keep their values across a repeated initialisation.
}

void processDelay(Node& node) {
  const float* in0 = pullInput(node, 0, ZeroSignal);
  const float* in1 = pullInput(node, 1, ZeroSignal);
  DelayState& s = nodeState<DelayState>(node);
  const int v = node.context->voiceIndex;
  float* out = node.output;
  if (v < 0 || v >= s.voiceCount) {
    writeSilence(out);
    return;
  }
  const double delayTime = node.param(kDelayTime);
  const double modDepth = node.param(kDelayModDepth);
  const double feedback = node.param(kDelayFeedback);
  float* line = s.lines + static_cast<size_t>(v) * kDelayLineFloats;
  if (node.param(kDelayFeedbackOn) != 0.0f) {
    s.writePos[v] =
        runDelayLine<true>(line, s.writePos[v], in0, in1, delayTime, modDepth, feedback, out);
  } else {
    s.writePos[v] =
        runDelayLine<false>(line, s.writePos[v], in0, in1, delayTime, modDepth, feedback, out);
  }
}

// ---- Chorus -----------------------------------------------------------------
// Up to eight taps on one line per voice, each swept by its own sine. The
// taps' delays, depths and rates are spread by bytes drawn at initialisation
// from the loader's ByteShuffleRandom seeded by the `seed` parameter.

namespace {

// The stream's byte field can hold more than 8; the tap table cannot.
int chorusTapCount(const Node& node) {
  return std::clamp(static_cast<int>(node.param(kChorusTapCount)), 0, kChorusMaxTaps);
}

}  // namespace

void initChorus(Node& node, InitContext& init) {
  ChorusState& s = nodeState<ChorusState>(node);
  ByteShuffleRandom& random = *init.shuffle;
  random.setSeed(static_cast<int32_t>(node.param(kChorusSeed)));

  const double baseDelay = node.param(kChorusBaseDelay);
  const double depth = node.param(kChorusDepth);
  const double rate = node.param(kChorusRate);
  const double delaySpread = node.param(kChorusDelaySpread);
  const double depthSpread = node.param(kChorusDepthSpread);
  const double rateSpread = node.param(kChorusRateSpread);
  const int taps = chorusTapCount(node);
  for (int t = 0; t < taps; ++t) {
    const int b1 = random.next();
    const int b2 = random.next();
    const int b3 = random.next();
    ChorusTap& tap = s.taps[t];
    // Explicit truncation: initialisation runs on the loading thread.
    tap.delay = static_cast<int32_t>(baseDelay * (1.0 - delaySpread * (b1 - 127) * kOneOver127));
    const float tapDepth = f32(depth * (1.0 - depthSpread * b2 * kOneOver255));
    tap.depth = f32(static_cast<double>(tap.delay) * tapDepth);
    tap.rate = f32(rate * (1.0 - rateSpread * (b3 - 127) * kOneOver127));
    tap.phaseStep = f32(static_cast<double>(tap.rate) * kSampleSeconds);
    // Phases keep their values across a repeated initialisation.
  }

  s.voiceCount = clampVoices(init.initVoiceCount);
  s.lines =
      prepareLines(s.lines, s.allocatedVoices, s.voiceCount, kChorusLineFloats, *init.allocator);
  std::fill(std::begin(s.writePos), std::end(s.writePos), 0);
}

SYNTH_CLONED_KERNEL
void processChorus(Node& node) {
  const float* in0 = pullInput(node, 0, ZeroSignal);
  ChorusState& s = nodeState<ChorusState>(node);
  const int v = node.context->voiceIndex;
  float* out = node.output;
  if (v < 0 || v >= s.voiceCount) {
    writeSilence(out);
    return;
  }
  const int n = chorusTapCount(node);
  // The written sample is the input rebuilt from n equal shares.
  const double shareCount = n > 0 ? static_cast<double>(n) : 1.0;

  // The voice's tap phases and the fixed tap settings, in locals for the block.
  float phase[kChorusMaxTaps];
  float step[kChorusMaxTaps];
  double tapDelay[kChorusMaxTaps];
  double tapDepth[kChorusMaxTaps];
  for (int t = 0; t < n; ++t) {
    const ChorusTap& tap = s.taps[t];
    phase[t] = f32(std::fmod(static_cast<double>(tap.phase[v]), kTwoPi));
    step[t] = tap.phaseStep;
    tapDelay[t] = tap.delay;
    tapDepth[t] = tap.depth;
  }

  float* line = s.lines + static_cast<size_t>(v) * kChorusLineFloats;
  int32_t pos = s.writePos[v];
  for (int i = 0; i < kBlockFrames; ++i) {
    const int32_t next = pos + 1 == kChorusLineFloats ? 0 : pos + 1;
    const double posD = pos;
    const double share = static_cast<double>(in0[i]) / shareCount;
    float sum = 0.0f;
    float written = 0.0f;
    for (int t = 0; t < n; ++t) {
      const double sine = std::sin(static_cast<double>(phase[t]));
      phase[t] = f32(static_cast<double>(phase[t]) + step[t]);
      // A float near 2205000 resolves quarter samples: the sweep moves the
      // read position in steps of 0.25.
      const float r = f32(posD - (tapDelay[t] + tapDepth[t] * sine) + kChorusReadOffset);
      const double k = std::floor(static_cast<double>(r));
      const double frac = static_cast<double>(r) - k;
      const int32_t j = static_cast<int32_t>(k) % kChorusLineFloats;
      const int32_t j1 = j + 1 == kChorusLineFloats ? 0 : j + 1;
      const double a = line[j];
      const double value = a + (static_cast<double>(line[j1]) - a) * frac;
      sum = f32(static_cast<double>(sum) + value);
      written = f32(static_cast<double>(written) + share);
    }
    pos = next;
    line[next] = written;
    out[i] = sum;
  }
  s.writePos[v] = pos;
  for (int t = 0; t < n; ++t) s.taps[t].phase[v] = phase[t];
}

// --- Node-type records -------------------------------------------------------

namespace {

constexpr ParamDescriptor kDelayParams[] = {
    {kSampleSeconds, 0, 16384, true, "delayTime", "delay in seconds (stored as samples)",
     readsIn("s")},
    {kOneOver255, 0, 255, true, "modulationDepth", "seconds of extra delay per unit of input 1",
     readsIn("s per unit of input 1")},
    {kOneOver127, 0, 127, true, "feedback",
     "gain of each repetition, and of the output while feedback is on", readsIn("")},
    {kScale1, 0, 1, false, "feedbackOn", "on: the output feeds back into the line",
     readsAs(kOffOnLabels)},
    kEndOfParams};
constexpr InputInfo kDelayInputs[] = {{"audio", "0"},
                                      {"delay modulation: x modulationDepth seconds added", "0"}};

constexpr ParamDescriptor kChorusParams[] = {
    {kScale1, 0, 65535, false, "seed", "seed of the random spread of the taps", readsPlain()},
    {kScale1, 0, 8, false, "tapCount", "number of taps (voices of the chorus)", readsPlain()},
    {kScale1_128, 0, 127, false, "param2", "kept in the stream; changes nothing", readsIn("")},
    {kScale1, 0, 2048, false, "baseDelay", "centre delay of the taps, in samples",
     readsIn("samples")},
    {kScale1_128, 0, 127, false, "depth", "sweep depth as a fraction of a tap's delay",
     readsIn("")},
    {kScale1_64, 1, 255, false, "rate", "sweep rate in radians per second", readsIn("rad/s")},
    {kScale1_128, 0, 127, false, "delaySpread", "random spread of the taps' delays (fraction)",
     readsIn("")},
    {kScale1_128, 0, 127, false, "depthSpread", "random reduction of the taps' depths (fraction)",
     readsIn("")},
    {kScale1_128, 0, 127, false, "rateSpread", "random spread of the taps' rates (fraction)",
     readsIn("")},
    kEndOfParams};
constexpr InputInfo kChorusInputs[] = {{"audio", "0"}};

}  // namespace

SYNTH_NAMED(kDelayParams, kDelayTime, "delayTime");
SYNTH_NAMED(kDelayParams, kDelayModDepth, "modulationDepth");
SYNTH_NAMED(kDelayParams, kDelayFeedback, "feedback");
SYNTH_NAMED(kDelayParams, kDelayFeedbackOn, "feedbackOn");

SYNTH_NAMED(kChorusParams, kChorusSeed, "seed");
SYNTH_NAMED(kChorusParams, kChorusTapCount, "tapCount");
SYNTH_NAMED(kChorusParams, kChorusParam2, "param2");
SYNTH_NAMED(kChorusParams, kChorusBaseDelay, "baseDelay");
SYNTH_NAMED(kChorusParams, kChorusDepth, "depth");
SYNTH_NAMED(kChorusParams, kChorusRate, "rate");
SYNTH_NAMED(kChorusParams, kChorusDelaySpread, "delaySpread");
SYNTH_NAMED(kChorusParams, kChorusDepthSpread, "depthSpread");
SYNTH_NAMED(kChorusParams, kChorusRateSpread, "rateSpread");

const NodeTypeRecord kDelayRecord = {.type = kDelay,
                                     .name = "Delay",
                                     .params = kDelayParams,
                                     .paramCount = countParams(kDelayParams),
                                     .inputs = kDelayInputs,
                                     .inputCount = countOf(kDelayInputs),
                                     .init = initDelay,
                                     .process = processDelay,
                                     .keepsStateOnReinit = true,
                                     .sizesStatePerVoice = true};

const NodeTypeRecord kChorusRecord = {.type = kChorus,
                                      .name = "Chorus",
                                      .params = kChorusParams,
                                      .paramCount = countParams(kChorusParams),
                                      .inputs = kChorusInputs,
                                      .inputCount = countOf(kChorusInputs),
                                      .init = initChorus,
                                      .process = processChorus,
                                      .keepsStateOnReinit = true,
                                      .sizesStatePerVoice = true};

}  // namespace synth
