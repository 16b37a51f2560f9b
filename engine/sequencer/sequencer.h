// The song clock, note events and voices, and track rendering.
#pragma once

#include <cstdint>

#include "engine/graph/constants.h"
#include "engine/graph/voice_context.h"

namespace synth {

struct Engine;
struct Song;
struct Track;

// One send the master made this block: added to the shared bank after the
// other tracks' sends.
struct MasterSend {
  int32_t bus = 0;
  double gain = 0.0;
  alignas(16) float samples[kBlockFrames] = {};
};

struct SequencerState {
  bool songLoaded = false;
  int32_t orderPosition = 0;
  int32_t row = 0;
  int32_t blockInRow = 0;
  uint8_t busParity = 0;
  alignas(16) float sendBanks[2][kSendBuses * kBlockFrames] = {};
  alignas(16) float mixBlock[kStereoBlock] = {};
  alignas(16) float masterInput[kStereoBlock] = {};
  const float* masterOutput = nullptr;  // the master's voice output this block
  MasterSend masterSends[kMaxVoices * 4];
  int32_t masterSendCount = 0;
};

// clock.cpp
void initSequencer(Engine& engine);
void sequencerTick(Engine& engine);
// The start and the end of every block, shared by sequencerTick and tailTick:
// clears the mix, flips and clears the send banks and points every track at
// its input; then scales the mix into the master's next input and leaves the
// master's output as the finished block.
void beginBlock(Engine& engine);
void finishBlock(Engine& engine);

// voices.cpp
void applyRowEvents(Engine& engine, int pattern, float x);
void noteOn(Track& track, int voice, float frequency, uint8_t velocity);
void rebuildHeldNotes(Track& track);
void releaseAllVoices(Track& track);
int advanceStepClock(const Song& song, Track& track);
void stepPass(Engine& engine, int track);

// tail.cpp: what follows the song when a render lets it ring out.
// Releases every voice of every track and stops the step sequencer.
void releaseEveryNote(Engine& engine);
// One block without new notes: renders like sequencerTick but applies no
// row events (automation keeps its last values), leaves the clock where it
// is and steps no step table.
void tailTick(Engine& engine);

// track.cpp
VoiceContext buildVoiceContext(const Track& track, int voice);
void renderTrack(Engine& engine, int track);

}  // namespace synth
