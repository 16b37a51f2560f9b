// Sizes and limits shared by the whole engine.
#pragma once

#include <cstdint>

namespace synth {

inline constexpr int kSampleRate = 44100;  // Hz
inline constexpr int kBlockFrames = 150;   // frames per block
inline constexpr int kStereoBlock = 2 * kBlockFrames;
inline constexpr int kSongBlocks = 70560;  // 240 s
inline constexpr int kSongFrames = kSongBlocks * kBlockFrames;

inline constexpr int kMaxTracks = 32;
inline constexpr int kMaxOrderEntries = 99;
inline constexpr int kMaxPatterns = 64;
inline constexpr int kMaxRows = 255;
inline constexpr int kPatternRowCapacity = 256;
inline constexpr int kMaxNoteColumns = 8;
inline constexpr int kMaxLanes = 8;
inline constexpr int kMaxStepTables = 32;
inline constexpr int kMaxStepColumns = 8;
inline constexpr int kStepCapacity = 256;
inline constexpr int kMaxVoices = 16;
inline constexpr int kSendBuses = 8;
inline constexpr int kMaxInputs = 16;
inline constexpr int kMaxParams = 64;

inline constexpr int kGraphFormat = 2;
inline constexpr int kVelocityKey = 8;
inline constexpr int32_t kPreRenderStampBase = 1073741824;  // 2^30

// 2^-103: f(f(x) + guard) - guard turns magnitudes far below 2^-80 into 0.
inline constexpr double kDenormalGuard = 9.860761315262648e-32;

// Note cell values.
inline constexpr uint8_t kNoteEmpty = 0;
inline constexpr uint8_t kNoteOff = 97;
inline constexpr uint8_t kNoteCut = 127;

// Lane cell kinds.
inline constexpr uint8_t kLaneStepCommand = 10;

}  // namespace synth
