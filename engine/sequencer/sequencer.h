// The song clock, note events and voices, and track rendering.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/graph/constants.h"
#include "engine/graph/voice_context.h"
#include "engine/song/song.h"

namespace synth {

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

// What the sequencer plays: the loaded song and where it is. The engine
// (engine/render) adds the threads that render the tracks of a block.
struct Sequencer {
  std::unique_ptr<Song> song;
  SequencerState seq;
};

// clock.cpp
void initSequencer(Sequencer& sequencer);
// The start and the end of every block, shared by sequencerTick and tailTick
// (engine/render/engine.h): clears the mix, flips and clears the send banks
// and points every track at its input; then scales the mix into the master's
// next input and leaves the master's output as the finished block.
void beginBlock(Sequencer& sequencer);
void finishBlock(Sequencer& sequencer);
// A song block around the rendering of its tracks (sequencerTick):
// beginBlock, the row's events and one step of the clock; then the step
// tables' pass of every track and finishBlock.
void startSongBlock(Sequencer& sequencer);
void endSongBlock(Sequencer& sequencer);

// voices.cpp
void applyRowEvents(Sequencer& sequencer, int pattern, float x);
void noteOn(Track& track, int voice, float frequency, uint8_t velocity);
void rebuildHeldNotes(Track& track);
void releaseAllVoices(Track& track);
int advanceStepClock(const Song& song, Track& track);
void stepPass(Sequencer& sequencer, int track);

// tail.cpp: what follows the song when a render lets it ring out (see
// tailTick). Releases every voice of every track and stops the step
// sequencer.
void releaseEveryNote(Sequencer& sequencer);

// track.cpp
VoiceContext buildVoiceContext(const Track& track, int voice);
void renderTrack(Sequencer& sequencer, int track);

}  // namespace synth
