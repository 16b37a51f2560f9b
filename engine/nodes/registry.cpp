// The registry: the node-type records collected in one table indexed by
// type. The records live with their families; the two types without a family
// are here.
#include "engine/nodes/registry.h"

#include <array>

#include "engine/nodes/params.h"

namespace synth {

namespace {

// Type 547 stores a parameter but has no processing.
constexpr ParamDescriptor kType547Params[] = {
    {kScale1, 1, 256, false, "param0",
     "kept in the stream; changes nothing (the type has no processing)", readsPlain()},
    kEndOfParams};
SYNTH_NAMED(kType547Params, kType547Param0, "param0");

const NodeTypeRecord kType547Record = {
    .type = kUnusedParam547, .params = kType547Params, .paramCount = countParams(kType547Params)};

// Every other type: no name, no parameters, no inputs, no processing.
const NodeTypeRecord kUnnamedRecord = {.type = 0, .params = kNoParams};

constexpr std::array<const NodeTypeRecord*, kNodeTypeCount> makeRegistry() {
  std::array<const NodeTypeRecord*, kNodeTypeCount> t{};
  for (auto& r : t) r = &kUnnamedRecord;
  auto set = [&t](int32_t type, const NodeTypeRecord& record) {
    t[static_cast<size_t>(type - kFirstNodeType)] = &record;
  };
  set(kStereoOut, kStereoOutRecord);
  set(kOscillator, kOscillatorRecord);
  set(kEnvelope, kEnvelopeRecord);
  set(kReverb, kReverbRecord);
  set(kFilter, kFilterRecord);
  set(kArithmetic, kArithmeticRecord);
  set(kNoise, kNoiseRecord);
  set(kSpectralPad, kSpectralPadRecord);
  set(kSampler, kSamplerRecord);
  set(kNotePitch, kNotePitchRecord);
  set(kPitchOffset, kPitchOffsetRecord);
  set(kConstant, kConstantRecord);
  set(kTempoRate, kTempoRateRecord);
  set(kSmoother, kSmootherRecord);
  set(kDelay, kDelayRecord);
  set(kChorus, kChorusRecord);
  set(kTrackInput, kTrackInputRecord);
  set(kEqualiser, kEqualiserRecord);
  set(kShaper, kShaperRecord);
  set(kCompressor, kCompressorRecord);
  set(kMultiply, kMultiplyRecord);
  set(kMixer, kMixerRecord);
  set(kCrossfade, kCrossfadeRecord);
  set(kVoiceSelect, kVoiceSelectRecord);
  set(kReciprocal, kReciprocalRecord);
  set(kUnusedParam547, kType547Record);
  set(kGate, kGateRecord);
  return t;
}

}  // namespace

constinit const std::array<const NodeTypeRecord*, kNodeTypeCount> kNodeTypeRegistry =
    makeRegistry();

const NodeTypeRecord& nodeTypeRecord(int32_t type) {
  if (type < kFirstNodeType || type >= kFirstNodeType + kNodeTypeCount) return kUnnamedRecord;
  return *kNodeTypeRegistry[static_cast<size_t>(type - kFirstNodeType)];
}

bool sizesStatePerVoice(int32_t type) { return nodeTypeRecord(type).sizesStatePerVoice; }

}  // namespace synth
