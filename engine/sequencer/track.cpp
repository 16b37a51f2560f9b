// Track rendering: every voice through the instrument graph, sends into the
// buses, the voice outputs summed with the track volume.
#include <cmath>
#include <cstring>

#include "engine/core/float_constants.h"
#include "engine/graph/constant_signals.h"
#include "engine/nodes/params.h"
#include "engine/sequencer/sequencer.h"

namespace synth {

VoiceContext buildVoiceContext(const Track& track, int v) {
  VoiceContext ctx;
  ctx.evalStamp = track.graph.evalStamp;
  ctx.bpm = track.bpm;
  ctx.voiceCount = track.voiceCount;
  ctx.lastVoice = track.lastVoice;
  ctx.sendBuffers = track.sendBuffers;
  ctx.trackInput = track.trackInput;
  ctx.voiceIndex = v;
  for (int i = 0; i < track.voiceCount && i < kMaxVoices; ++i)
    ctx.noteFrequency[i] = track.noteFrequency[i];
  for (int i = 0; i < kMaxVoices; ++i) ctx.noteAge[i] = track.noteAge[i];
  if (track.voiceActive[v]) {
    ctx.gateSignal = track.gateFell[v] ? GateOnset : OneSignal;
  } else {
    ctx.gateSignal = track.gateRose[v] ? GateRelease : ZeroSignal;
  }
  return ctx;
}

void renderTrack(Sequencer& sequencer, int t) {
  Song& song = *sequencer.song;
  SequencerState& seq = sequencer.seq;
  Track& track = song.tracks[t];
  const bool isMaster = t == song.masterTrack;
  Node* out0 = track.graph.outputNode();

  std::memset(track.trackOutput, 0, sizeof track.trackOutput);
  // Ordinary tracks add their sends into a bank of their own, summed into the
  // shared bank in track order once every track has finished: the result
  // does not depend on which thread renders which track. The master renders
  // while the others do; its sends are kept and added to the shared bank
  // after theirs, in the order it made them.
  track.sentBuses = 0;
  if (!isMaster && track.hasSends) std::memset(track.partialSends, 0, sizeof track.partialSends);
  if (isMaster) {
    seq.masterOutput = ZeroSignal;  // a block without voices leaves silence
    seq.masterSendCount = 0;
  }

  track.voiceCount = track.stepTableIndex == -1
                         ? track.noteColumnCount
                         : song.stepTables[static_cast<size_t>(track.stepTableIndex)].columnCount;
  const double volume = track.volume;

  // One context per voice, for the output and the sends alike (evaluation
  // changes nothing it is built from).
  VoiceContext ctx;
  for (int v = 0; v < track.voiceCount; ++v) {
    const float* out = ZeroSignal;
    const bool sounding = !track.trackCut && out0 != nullptr;
    if (sounding) {
      ++track.graph.evalStamp;
      const float m = static_cast<float>(track.noteVelocity[v] * 0.007874015748031496);
      // Only nodes with a velocity-keyed parameter answer to the key.
      for (int n = 0; n < track.graph.velocityNodeCount; ++n) {
        modulate(*track.graph.velocityNodes[n], kVelocityKey, m);
      }
      ctx = buildVoiceContext(track, v);
      out = evaluate(*out0, ctx);
    }
    if (isMaster) seq.masterOutput = out;

    // A cut track evaluates nothing, so it has nothing new to send.
    if (sounding && track.hasSends) {
      for (int j = 0; j < kSendCount; ++j) {
        Node* source = out0->inputs[sendInput(j)];
        if (source == nullptr) continue;
        const float* src = evaluate(*source, ctx);
        const long bus = std::lrint(out0->params[sendBusParam(j)].value);
        if (bus < 0 || bus >= kSendBuses) continue;  // names no bus
        const double gain = out0->params[sendScaledParam(j)].value > 0.0f
                                ? volume * static_cast<double>(kOneOver255)
                                : 1.0;
        if (isMaster) {
          MasterSend& m = seq.masterSends[seq.masterSendCount++];
          m.bus = static_cast<int32_t>(bus);
          m.gain = gain;
          std::memcpy(m.samples, src, sizeof m.samples);
          continue;
        }
        track.sentBuses = static_cast<uint8_t>(track.sentBuses | (1u << bus));
        float* dst = track.partialSends + bus * kBlockFrames;
        for (int i = 0; i < kBlockFrames; ++i) {
          dst[i] =
              static_cast<float>(static_cast<double>(dst[i]) + static_cast<double>(src[i]) * gain);
        }
      }
    }

    for (int i = 0; i < kStereoBlock; ++i) {
      track.trackOutput[i] = static_cast<float>(static_cast<double>(track.trackOutput[i]) +
                                                static_cast<double>(out[i]) * volume);
    }
  }

  for (int v = 0; v < kMaxVoices; ++v) {
    track.gateRose[v] = false;
    track.gateFell[v] = false;
    track.noteAge[v] += kBlockFrames;
  }
}

}  // namespace synth
