/*
 * Converts tracker cells between their stored bytes and the text of a grid row. The format
 * functions write the forms the parse functions accept, with raw forms (n<byte>, <kind>:<value>,
 * plain numbers) for bytes that have no name. Parse functions do not throw: they return false and
 * fill problem with the token and the allowed forms. Every number goes through parseInt, so it
 * must be a whole decimal token inside its range.
 */
#include "tools/songsource/notation.h"

#include <cctype>
#include <charconv>

#include "engine/graph/constants.h"

namespace synth::songsource {

namespace {

constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr int kLowestNote = 1;    // C-0
constexpr int kHighestNote = 96;  // B-7

constexpr char kAutomationLetters[] = {'S', 'L', 'Q', 'R', 'Z'};  // kinds 1..5

// A whole token as an integer in lo..hi (decimal, optional sign).
bool parseInt(std::string_view s, int lo, int hi, int& out) {
  // A leading '+' is stripped because from_chars does not accept one; end must reach the token's
  // end, so "7x" fails, while "+7" gives 7.
  if (s.empty()) return false;
  if (s.front() == '+') s.remove_prefix(1);
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

bool validName(std::string_view name) {
  if (name.empty()) return false;
  // The first character is checked on its own because the loop below also admits digits, '-' and
  // '.', which may not start a name.
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return false;
  }
  return true;
}

std::vector<RowToken> splitRow(std::string_view row) {
  std::vector<RowToken> tokens;
  size_t i = 0;
  while (i < row.size()) {
    while (i < row.size() && std::isspace(static_cast<unsigned char>(row[i]))) ++i;
    const size_t start = i;
    while (i < row.size() && !std::isspace(static_cast<unsigned char>(row[i]))) ++i;
    // Offsets are byte positions in row, e.g. "  C-4 ..." gives C-4 at 2 and ... at 6.
    if (i > start) tokens.push_back({row.substr(start, i - start), start});
  }
  return tokens;
}

std::string formatNote(uint8_t cell) {
  if (cell == kNoteEmpty) return "...";
  if (cell == kNoteOff) return "===";
  if (cell == kNoteCut) return "^^^";
  // With n = cell - 1, the name is n % 12 and the octave n / 12: cell 58 gives n 57, name A- and
  // octave 4, so A-4. The special cells are tested first, and any other byte is written raw.
  if (cell >= kLowestNote && cell <= kHighestNote) {
    const int n = cell - 1;
    return std::string(kNoteNames[n % 12]) + static_cast<char>('0' + n / 12);
  }
  return "n" + std::to_string(cell);
}

bool parseNote(std::string_view token, uint8_t& cell, std::string& problem) {
  if (token == "...") {
    cell = kNoteEmpty;
    return true;
  }
  if (token == "===") {
    cell = kNoteOff;
    return true;
  }
  if (token == "^^^") {
    cell = kNoteCut;
    return true;
  }
  // A leading n with more characters is always read as a raw byte, so such a token never reaches
  // the note-name check.
  if (token.size() > 1 && token[0] == 'n') {
    int v = 0;
    if (parseInt(token.substr(1), 0, 255, v)) {
      cell = static_cast<uint8_t>(v);
      return true;
    }
    problem = "raw note cell " + quoted(token) + " is not a byte (allowed n0..n255)";
    return false;
  }
  if (token.size() == 3 && std::isdigit(static_cast<unsigned char>(token[2]))) {
    for (int i = 0; i < 12; ++i) {
      if (token.substr(0, 2) != kNoteNames[i]) continue;
      // The inverse of formatNote: C#4 is 4 * 12 + 1 + 1 = 50, and C-8 would be 97, so it is
      // refused.
      const int n = (token[2] - '0') * 12 + i + 1;
      if (n < kLowestNote || n > kHighestNote) {
        problem = "note " + quoted(token) + " is note " + std::to_string(n) +
                  ", outside 1..96 (C-0..B-7)";
        return false;
      }
      cell = static_cast<uint8_t>(n);
      return true;
    }
  }
  problem = quoted(token) +
            " is not a note cell (allowed: C-0..B-7 such as C-4 or C#4, '...' empty, "
            "'===' note off, '^^^' cut, n0..n255 a raw cell byte)";
  return false;
}

std::string formatLaneCell(uint8_t kind, uint8_t value,
                           const std::vector<std::string>& tableNames) {
  // Kind 0 with value 0 is the only empty cell; kind 0 with another value falls to the raw form,
  // e.g. 0:5.
  if (kind == 0 && value == 0) return ".";
  if (kind >= 1 && kind <= 5) {
    return std::string(1, kAutomationLetters[kind - 1]) + ":" + std::to_string(value);
  }
  if (kind == kLaneStepCommand) {
    if (value == 255) return "T:-";
    // A table index with no usable name is written as its number, which parseLaneCell also
    // accepts.
    if (value < tableNames.size() && !tableNames[value].empty()) return "T:" + tableNames[value];
    return "T:" + std::to_string(value);
  }
  return std::to_string(kind) + ":" + std::to_string(value);
}

bool parseLaneCell(std::string_view token, const std::vector<std::string>& tableNames,
                   uint8_t& kind, uint8_t& value, std::string& problem) {
  // A token made only of dots, of any length, is the empty cell.
  if (token.find_first_not_of('.') == std::string_view::npos) {
    kind = 0;
    value = 0;
    return true;
  }
  const size_t colon = token.find(':');
  const std::string allowed =
      " (allowed: '.' empty, S:v L:v Q:v R:v Z:v automation points with v 0..255, "
      "T:<step table> or T:- step-table commands, <kind>:<value> raw bytes)";
  if (colon == std::string_view::npos || colon == 0) {
    problem = quoted(token) + " is not a lane cell" + allowed;
    return false;
  }
  const std::string_view head = token.substr(0, colon);
  const std::string_view arg = token.substr(colon + 1);
  int v = 0;
  if (head == "T") {
    if (arg == "-") {
      kind = kLaneStepCommand;
      value = 255;
      return true;
    }
    // A number is tried before the table names, so T:3 always means table index 3.
    if (parseInt(arg, 0, 255, v)) {
      kind = kLaneStepCommand;
      value = static_cast<uint8_t>(v);
      return true;
    }
    for (size_t i = 0; i < tableNames.size(); ++i) {
      if (!tableNames[i].empty() && tableNames[i] == arg) {
        kind = kLaneStepCommand;
        value = static_cast<uint8_t>(i);
        return true;
      }
    }
    std::string names;
    for (const std::string& n : tableNames) {
      if (n.empty()) continue;
      names += (names.empty() ? "" : ", ") + n;
    }
    problem = "step-table command " + quoted(token) +
              " names no step table (allowed: " + (names.empty() ? std::string() : names + ", ") +
              "a number 0..255 or '-')";
    return false;
  }
  // The head is either one automation letter or a raw kind number, so 1:4 and S:4 give the same
  // cell.
  int k = -1;
  for (int i = 0; i < 5; ++i) {
    if (head.size() == 1 && head[0] == kAutomationLetters[i]) k = i + 1;
  }
  if (k < 0 && !parseInt(head, 0, 255, k)) {
    problem = quoted(token) + " is not a lane cell" + allowed;
    return false;
  }
  if (!parseInt(arg, 0, 255, v)) {
    problem = "lane cell " + quoted(token) + " has value " + quoted(arg) + ", allowed 0..255";
    return false;
  }
  kind = static_cast<uint8_t>(k);
  value = static_cast<uint8_t>(v);
  return true;
}

std::string formatStepCell(const StepCell& c) {
  constexpr int kRest = -127, kRelease = 97;
  // The bare rest and off forms are used only when slot, octave and velocity are all zero;
  // otherwise they appear in the semitone field, e.g. 3/off/0/0.
  if (c.slot == 0 && c.octave == 0 && c.velocity == 0) {
    if (c.semitone == kRest) return "rest";
    if (c.semitone == kRelease) return "off";
  }
  // Positive numbers get a '+' and zero is written as 0, e.g. {0, 7, -1, 6} gives 0/+7/-1/6.
  auto signedText = [](int v) { return v > 0 ? "+" + std::to_string(v) : std::to_string(v); };
  std::string semi = c.semitone == kRest      ? "rest"
                     : c.semitone == kRelease ? "off"
                                              : signedText(c.semitone);
  return std::to_string(c.slot) + "/" + semi + "/" + signedText(c.octave) + "/" +
         std::to_string(c.velocity);
}

bool parseStepCell(std::string_view token, StepCell& c, std::string& problem) {
  if (token == "rest" || token == "off") {
    c = {0, token == "rest" ? -127 : 97, 0, 0};
    return true;
  }
  std::string_view parts[4];
  int n = 0;
  size_t start = 0;
  // Counting stops once a fifth field is seen, so extra slashes end the scan and fail the n != 4
  // check; only the first four fields are kept.
  for (size_t i = 0; i <= token.size() && n < 5; ++i) {
    if (i == token.size() || token[i] == '/') {
      if (n < 4) parts[n] = token.substr(start, i - start);
      ++n;
      start = i + 1;
    }
  }
  if (n != 4) {
    problem = quoted(token) +
              " is not a step cell (allowed: slot/semitone/octave/velocity such as 0/+7/-1/6, "
              "semitone 'rest' or 'off'; 'rest' or 'off' alone)";
    return false;
  }
  if (!parseInt(parts[0], 0, 255, c.slot)) {
    problem = "step cell " + quoted(token) + ": slot " + quoted(parts[0]) + " is outside 0..255";
    return false;
  }
  if (parts[1] == "rest") {
    c.semitone = -127;
  } else if (parts[1] == "off") {
    c.semitone = 97;
  } else if (!parseInt(parts[1], -128, 127, c.semitone)) {
    problem = "step cell " + quoted(token) + ": semitone " + quoted(parts[1]) +
              " is outside -128..127 (or 'rest', 'off')";
    return false;
  }
  if (!parseInt(parts[2], -128, 127, c.octave)) {
    problem =
        "step cell " + quoted(token) + ": octave " + quoted(parts[2]) + " is outside -128..127";
    return false;
  }
  if (!parseInt(parts[3], -128, 127, c.velocity)) {
    problem =
        "step cell " + quoted(token) + ": velocity " + quoted(parts[3]) + " is outside -128..127";
    return false;
  }
  return true;
}

}  // namespace synth::songsource
