// Reverb: eight parallel feedback combs with damping lowpasses, summed into
// four allpasses in series, one full reverberator per voice. Every delay
// length is a tuning constant times the room length in samples; lengths and
// feedbacks follow the parameters at the start of every block without
// clearing the lines.
#include "engine/nodes/reverb.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/core/block_allocator.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/node_math.h"
#include "engine/nodes/nodes.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"
#include "engine/platform/fp.h"

namespace synth {

namespace {

static_assert(sizeof(ReverbCombBank) % 16 == 0, "comb banks are laid out as an aligned array");
static_assert(offsetof(ReverbCombBank, damping) % 16 == 0, "damping is loaded as two vectors");
static_assert(offsetof(ReverbCombBank, feedback) % 16 == 0, "feedback is loaded as a vector");

// A delay length: tuning x room length rounded by the thread's rule (to
// nearest on the rendering threads, toward zero in a pre-render), held inside
// 0..maxLength so that no modulation of the room reads outside a line.
int32_t delayLength(double samples, int32_t maxLength) {
  const double n = roundByThreadRuleF(samples);
  if (!(n > 0.0)) return 0;
  if (n >= static_cast<double>(maxLength)) return maxLength;
  return static_cast<int32_t>(n);
}

// The comb stage of one block: from the scaled inputs e[] to the per-sample
// sums of the eight comb outputs. The vector arithmetic follows the thread's
// denormal rule (flushed on the workers only), so it runs in its own scope and
// nothing scalar shares it.
void runCombBank(ReverbCombBank& bank, float lowpass, float keep, const float* e, float* sums) {
  const ScopedVectorDenormalFlush flush(threadFlushesVectorDenormals());

  const __m128 feedback = _mm_load_ps(bank.feedback);
  const __m128 newWeight = _mm_set1_ps(lowpass);
  const __m128 oldWeight = _mm_set1_ps(keep);
  __m128 dampLo = _mm_load_ps(bank.damping);
  __m128 dampHi = _mm_load_ps(bank.damping + 4);
  alignas(16) float written[kReverbCombs];

  // The block runs in stretches in which no comb wraps, so the cells of each
  // comb are simply consecutive. A comb cycles through positions 0..length
  // (length + 1 cells); a position left beyond a shortened length is used
  // once more and then wraps.
  int i = 0;
  while (i < kBlockFrames) {
    int run = kBlockFrames - i;
    for (int c = 0; c < kReverbCombs; ++c) {
      run = std::min(run, std::max(bank.length[c] - bank.position[c] + 1, 1));
    }
    float* q0 = bank.buffer[0] + bank.position[0];
    float* q1 = bank.buffer[1] + bank.position[1];
    float* q2 = bank.buffer[2] + bank.position[2];
    float* q3 = bank.buffer[3] + bank.position[3];
    float* q4 = bank.buffer[4] + bank.position[4];
    float* q5 = bank.buffer[5] + bank.position[5];
    float* q6 = bank.buffer[6] + bank.position[6];
    float* q7 = bank.buffer[7] + bank.position[7];
    const int end = i + run;
    for (; i < end; ++i) {
      const __m128 outLo = _mm_setr_ps(*q0, *q1, *q2, *q3);
      const __m128 outHi = _mm_setr_ps(*q4, *q5, *q6, *q7);
      // Each comb's damping filter takes its mirror in the group of four
      // (0<-3, 1<-2, 2<-1, 3<-0): the lanes reversed.
      const __m128 mirrorLo = _mm_shuffle_ps(outLo, outLo, _MM_SHUFFLE(0, 1, 2, 3));
      const __m128 mirrorHi = _mm_shuffle_ps(outHi, outHi, _MM_SHUFFLE(0, 1, 2, 3));
      dampLo = _mm_add_ps(_mm_mul_ps(mirrorLo, newWeight), _mm_mul_ps(dampLo, oldWeight));
      dampHi = _mm_add_ps(_mm_mul_ps(mirrorHi, newWeight), _mm_mul_ps(dampHi, oldWeight));
      const __m128 in = _mm_set1_ps(e[i]);
      _mm_store_ps(written, _mm_add_ps(in, _mm_mul_ps(feedback, dampLo)));
      _mm_store_ps(written + 4, _mm_add_ps(in, _mm_mul_ps(feedback, dampHi)));
      *q0++ = written[0];
      *q1++ = written[1];
      *q2++ = written[2];
      *q3++ = written[3];
      *q4++ = written[4];
      *q5++ = written[5];
      *q6++ = written[6];
      *q7++ = written[7];
      // ((o3 + o7) + (o2 + o6)) + ((o1 + o5) + (o0 + o4)).
      const __m128 pairs = _mm_add_ps(outLo, outHi);  // o0+o4, o1+o5, o2+o6, o3+o7
      const __m128 quads = _mm_add_ps(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
      sums[i] = _mm_cvtss_f32(_mm_add_ss(_mm_movehl_ps(quads, quads), quads));
    }
    // The combs whose last cell closed the stretch wrap to 0.
    for (int c = 0; c < kReverbCombs; ++c) {
      const int32_t next = bank.position[c] + run;
      bank.position[c] = next > bank.length[c] ? 0 : next;
    }
  }

  _mm_store_ps(bank.damping, dampLo);
  _mm_store_ps(bank.damping + 4, dampHi);
}

}  // namespace

void initReverb(Node& node, InitContext& init) {
  ReverbState& s = nodeState<ReverbState>(node);
  const int voices = std::clamp(init.initVoiceCount, 0, kMaxVoices);
  // Explicit truncation: initialisation runs on the loading thread and the
  // product is not negative.
  const int32_t capacity =
      static_cast<int32_t>(static_cast<double>(node.param(kReverbRoomSeconds)) * 44100.0) + 1;

  // A repeated initialisation reuses the lines of the first one.
  if (s.allpasses == nullptr || s.allocatedVoices < voices) {
    s.allpasses = init.allocator->allocateArray<ReverbAllpass>(
        static_cast<size_t>(std::max(voices, 1)) * kReverbAllpasses);
    s.allocatedVoices = voices;
    s.combStorage = nullptr;  // sized for the old voice count
  }
  if (s.combStorage == nullptr || s.allocatedCombCapacity < capacity) {
    s.combStorage = init.allocator->allocateArray<float>(
        static_cast<size_t>(std::max(s.allocatedVoices, 1)) * kReverbCombs * capacity);
    s.allocatedCombCapacity = capacity;
  }
  s.voiceCount = voices;
  s.combCapacity = capacity;

  std::memset(s.banks, 0, sizeof s.banks);
  for (int v = 0; v < voices; ++v) {
    ReverbCombBank& bank = s.banks[v];
    for (int c = 0; c < kReverbCombs; ++c) {
      bank.buffer[c] =
          s.combStorage + (static_cast<size_t>(v) * kReverbCombs + c) * s.allocatedCombCapacity;
      std::memset(bank.buffer[c], 0, sizeof(float) * static_cast<size_t>(capacity));
    }
  }
  std::memset(s.allpasses, 0,
              sizeof(ReverbAllpass) * static_cast<size_t>(voices) * kReverbAllpasses);
}

void processReverb(Node& node) {
  const float* x = pullInput(node, 0, ZeroSignal);
  ReverbState& s = nodeState<ReverbState>(node);
  const int v = node.context->voiceIndex;
  float* out = node.output;
  if (v < 0 || v >= s.voiceCount) {
    std::fill(out, out + kBlockFrames, 0.0f);
    return;
  }

  // Lengths and feedbacks for this block. The room length in samples is
  // converted to an integer by the thread's rule and then held as a float.
  const double room =
      f32(roundByThreadRuleF(static_cast<double>(node.param(kReverbRoomSeconds)) * 44100.0));
  ReverbCombBank& bank = s.banks[v];
  for (int c = 0; c < kReverbCombs; ++c) {
    bank.length[c] =
        delayLength(static_cast<double>(kReverbCombTuning[c]) * room, s.combCapacity - 1);
  }
  const float combFeedback = node.param(kReverbCombFeedback);
  for (float& f : bank.feedback) f = combFeedback;
  ReverbAllpass* const allpass = s.allpasses + static_cast<size_t>(v) * kReverbAllpasses;
  for (int k = 0; k < kReverbAllpasses; ++k) {
    allpass[k].length =
        delayLength(room * static_cast<double>(kReverbAllpassTuning[k]), kMaxAllpassLength);
    allpass[k].feedback = node.param(kReverbAllpassFeedback);
  }
  const float lowpass = node.param(kReverbCombLowpass);
  const float keep = f32(1.0 - static_cast<double>(lowpass));
  const double mix = node.param(kReverbMix);
  const double wet = fminTie(2.0 * mix, 1.0);
  const double dry = 1.0 - fmaxTie((mix - 0.5) * 2.0, 0.0);
  const double level = node.param(kReverbLevel);

  float e[kBlockFrames];
  for (int i = 0; i < kBlockFrames; ++i) {
    e[i] = f32(static_cast<double>(x[i]) * kReverbInputGain);
  }
  float sums[kBlockFrames];
  runCombBank(bank, lowpass, keep, e, sums);

  // Allpass chain, scalar; the running value stays in double from stage to
  // stage.
  float* const ab0 = allpass[0].buffer;
  float* const ab1 = allpass[1].buffer;
  float* const ab2 = allpass[2].buffer;
  float* const ab3 = allpass[3].buffer;
  const double g0 = allpass[0].feedback, g1 = allpass[1].feedback, g2 = allpass[2].feedback,
               g3 = allpass[3].feedback;
  const int32_t n0 = allpass[0].length, n1 = allpass[1].length, n2 = allpass[2].length,
                n3 = allpass[3].length;
  int32_t q0 = allpass[0].position, q1 = allpass[1].position, q2 = allpass[2].position,
          q3 = allpass[3].position;
  // One stage: the position wraps to 0 on reaching or passing the length, so
  // a length that shrank below the position wraps at once.
  auto stage = [](float* buffer, int32_t& position, int32_t length, double feedback, double y) {
    const double b = buffer[position];
    buffer[position] = f32(y + b * feedback);
    if (++position >= length) position = 0;
    return b - y;
  };
  for (int i = 0; i < kBlockFrames; ++i) {
    double y = sums[i];
    y = stage(ab0, q0, n0, g0, y);
    y = stage(ab1, q1, n1, g1, y);
    y = stage(ab2, q2, n2, g2, y);
    y = stage(ab3, q3, n3, g3, y);
    const double r = flushDenormal(y);
    out[i] = f32(r * level * wet + static_cast<double>(x[i]) * dry);
  }
  allpass[0].position = q0;
  allpass[1].position = q1;
  allpass[2].position = q2;
  allpass[3].position = q3;
}

// --- Node-type record --------------------------------------------------------

namespace {

constexpr ParamDescriptor kReverbParams[] = {
    {kScale1_16, 0, 16, true, "level", "gain of the reverberated signal", readsIn("gain")},
    {kScale1_64, 0, 255, true, "roomSeconds", "room length in seconds: scales every delay line",
     readsIn("s")},
    {kOneOver63, 0, 63, true, "combFeedback",
     "feedback gain of the eight combs: longer tail towards 1", readsIn("")},
    {kOneOver63, 0, 63, true, "allpassFeedback",
     "feedback gain of the four allpasses: denser echoes towards 1", readsIn("")},
    {kOneOver63, 0, 63, true, "combLowpass",
     "brightness: weight of the newest comb sample in the damping (1: no damping)", readsIn("")},
    {kOneOver62, 0, 62, true, "mix", "dry/wet balance: 0 only the input, 1 only the reverberation",
     readsIn("wet")},
    kEndOfParams};
constexpr InputInfo kReverbInputs[] = {{"audio", "0"}};

}  // namespace

SYNTH_NAMED(kReverbParams, kReverbLevel, "level");
SYNTH_NAMED(kReverbParams, kReverbRoomSeconds, "roomSeconds");
SYNTH_NAMED(kReverbParams, kReverbCombFeedback, "combFeedback");
SYNTH_NAMED(kReverbParams, kReverbAllpassFeedback, "allpassFeedback");
SYNTH_NAMED(kReverbParams, kReverbCombLowpass, "combLowpass");
SYNTH_NAMED(kReverbParams, kReverbMix, "mix");

const NodeTypeRecord kReverbRecord = {.type = kReverb,
                                      .name = "Reverb",
                                      .params = kReverbParams,
                                      .paramCount = countParams(kReverbParams),
                                      .inputs = kReverbInputs,
                                      .inputCount = countOf(kReverbInputs),
                                      .init = initReverb,
                                      .process = processReverb,
                                      .keepsStateOnReinit = true,
                                      .sizesStatePerVoice = true};

}  // namespace synth
