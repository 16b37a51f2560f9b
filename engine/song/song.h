// The song model: header, order list, tracks with their instruments,
// patterns and step tables. Tracks also carry the sequencer's runtime fields.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/block_allocator.h"
#include "engine/graph/constants.h"
#include "engine/graph/graph.h"
#include "engine/nodes/sources.h"
#include "engine/song/automation.h"

namespace synth {

struct Pattern {
  // [track][column][row]: 0 empty, 97 note off, 127 cut, else a note number.
  uint8_t noteCells[kMaxTracks][kMaxNoteColumns][kPatternRowCapacity];
  // [track][lane][row]
  uint8_t laneValue[kMaxTracks][kMaxLanes][kPatternRowCapacity];
  uint8_t laneKind[kMaxTracks][kMaxLanes][kPatternRowCapacity];
  uint16_t rowCount;  // 0..255, the same for every track
};

struct StepTable {
  // [column][step]
  int8_t slot[kMaxStepColumns][kStepCapacity];      // index into heldNotes, 0..11
  int8_t semitone[kMaxStepColumns][kStepCapacity];  // -127 rest, 97 release, else offset
  int8_t octave[kMaxStepColumns][kStepCapacity];    // octave offset
  int8_t velocity[kMaxStepColumns][kStepCapacity];  // 0..7 sevenths of the column velocity
  uint8_t stepCount;
  uint8_t columnCount;  // 0..8: voices while the table is selected
  uint8_t stepsPerBeat;
};

inline constexpr uint8_t kNoLaneKey = 255;
inline constexpr uint8_t kNoNote = 255;
inline constexpr int kHeldNoteSlots = 12;

struct Track {
  // Loaded fields.
  uint8_t noteColumnCount = 0;  // 0..8
  uint8_t laneCount = 0;        // 0..8
  uint8_t laneKeys[kMaxLanes] = {};
  uint8_t volumeByte = 0;  // as stored, for the stream writer
  float volume = 0.0f;     // volumeByte * f(1/255), rounded toward zero
  int32_t stepTableIndex = -1;
  NodeGraph graph;

  // Sequencer clock (set by initSequencer).
  int32_t bpm = 0;
  const float* trackInput = nullptr;   // 300 floats
  const float* sendBuffers = nullptr;  // 8 x 150 floats

  // Voices.
  bool voiceActive[kMaxVoices] = {};
  bool gateRose[kMaxVoices] = {};
  bool gateFell[kMaxVoices] = {};
  float noteFrequency[kMaxVoices] = {};
  uint8_t noteVelocity[kMaxVoices] = {};
  int32_t noteAge[kMaxVoices] = {};
  int32_t lastVoice = 0;
  bool trackCut = false;
  uint8_t columnNote[kMaxNoteColumns] = {};
  uint8_t columnVelocity[kMaxNoteColumns] = {};
  uint8_t heldNotes[kHeldNoteSlots] = {};
  bool stepActive = false;
  int32_t stepPosition = 0;
  float stepPeriod = 0.0f;
  float stepPhase = 0.0f;

  // Track rendering.
  int32_t voiceCount = 0;
  alignas(16) float trackOutput[kStereoBlock] = {};
  // Sends of this track in the current block, summed into the shared bank in
  // track order after the workers finish.
  alignas(16) float partialSends[kSendBuses * kBlockFrames] = {};
  bool hasSends = false;  // node 0 has a send input connected
  uint8_t sentBuses = 0;  // bit b: the track sent to bus b this block
};

struct Song {
  uint8_t blocksPerRow = 0;
  uint8_t rowsPerBeat = 0;
  uint8_t trackCount = 0;
  uint8_t orderCount = 0;
  int8_t masterTrack = 0;
  int patternCount = 0;  // 1 + the largest order entry
  uint8_t orderList[kMaxOrderEntries] = {};
  Track tracks[kMaxTracks];
  std::vector<Pattern> patterns;  // patternCount entries
  int stepTableCount = 0;
  std::vector<StepTable> stepTables;  // kMaxStepTables + 1 entries, zero beyond the count
  Automation automation;
  BlockAllocator allocator;  // nodes and node buffers
  SawTableChoice sawTables;  // chosen by the song's first Oscillator evaluation

  // memoryLimit: what the nodes and their buffers may take together.
  explicit Song(size_t memoryLimit = kSongMemoryLimit);
  Song(const Song&) = delete;
  Song& operator=(const Song&) = delete;
};

// Loads the song part of a stream (sections 1 to 8) into `song`, ending
// exactly at the last byte, and builds the automation lanes. Runs in round
// toward zero whatever the calling thread's mode. Throws LoadError (or
// GraphFormatError) naming the field and byte offset of what is wrong.
void loadSongModel(Song& song, std::span<const uint8_t> stream);

// Writes the stream of a song model: the exact inverse of loadSongModel.
// Node parameters are written from their raw values and modulation fields.
std::vector<uint8_t> writeSongStream(const Song& song);

// note number -> frequency: 440 * 2^((n - 58) * f(1/12)), as a float.
float noteFrequencyHz(int note);

}  // namespace synth
