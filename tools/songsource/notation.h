// Tracker notation of the song source: note cells, lane cells, step-table
// cells and names. Shared by the compiler and the decompiler so that what one
// writes the other reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace synth::songsource {

// Names of tracks, nodes, patterns and step tables: a letter or '_', then
// letters, digits, '_', '-' or '.'. They appear inside grid rows, so they
// never contain blanks.
bool validName(std::string_view name);

// A whitespace-separated token of a grid row and its offset in the row.
struct RowToken {
  std::string_view text;
  size_t offset = 0;
};
std::vector<RowToken> splitRow(std::string_view row);

// Note cells: "C-4", "C#4" (note 58 = A-4 = 440 Hz, C-0 = 1 ... B-7 = 96),
// "..." empty, "===" note off, "^^^" cut, "n<byte>" any cell byte.
std::string formatNote(uint8_t cell);
// On failure returns false and sets `problem` (value and what is allowed).
bool parseNote(std::string_view token, uint8_t& cell, std::string& problem);

// Lane cells: "." (or more dots) empty; "S:v" step, "L:v" linear,
// "Q:v" quadratic, "R:v" square root, "Z:v" zero automation points (v 0..255);
// "T:<table>" selects a step table by name or number, "T:-" deselects;
// "<kind>:<value>" any other cell.
std::string formatLaneCell(uint8_t kind, uint8_t value, const std::vector<std::string>& tableNames);
bool parseLaneCell(std::string_view token, const std::vector<std::string>& tableNames,
                   uint8_t& kind, uint8_t& value, std::string& problem);

// Step-table cells: "slot/semitone/octave/velocity", e.g. "0/+7/-1/6";
// semitone "rest" (-127) or "off" (97, releases the voice). "rest" and "off"
// alone are 0/rest/0/0 and 0/off/0/0.
struct StepCell {
  int slot = 0;      // 0..255 as stored; 0..11 index the held notes
  int semitone = 0;  // -128..127
  int octave = 0;    // -128..127
  int velocity = 0;  // -128..127; 0..7 sevenths of the column velocity
};
std::string formatStepCell(const StepCell& cell);
bool parseStepCell(std::string_view token, StepCell& cell, std::string& problem);

// Lane keys: 0..255, "none" for 255 (the lane drives no parameter).
// Parameter modulation keys: -128..127, "velocity" for 8, "none" for -1.
inline constexpr const char* kNoKey = "none";
inline constexpr const char* kVelocityKeyName = "velocity";

}  // namespace synth::songsource
