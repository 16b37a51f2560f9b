// Song stream -> song model -> song source.
//
// Writes every stored byte back in the source notation, so that compiling
// the result gives the same stream. Names are made up from positions and
// node types; value notes (units, labels) come as comments.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "engine/graph/graph.h"
#include "engine/song/song.h"
#include "tools/songsource/notation.h"
#include "tools/songsource/schema_view.h"
#include "tools/songsource/song_source.h"

namespace synth::songsource {

namespace {

// Holds the song by reference, so the song must outlive the Writer; out_ collects the text that
// run returns.
class Writer {
 public:
  // Names are fixed by index before any section is written, so the header and patterns can refer
  // to tracks, patterns and step tables by name. The master keeps its position: with masterTrack 2
  // the tracks read track0, track1, master, track3.
  explicit Writer(const Song& song) : song_(song) {
    for (int t = 0; t < song.trackCount; ++t) {
      trackNames_.push_back(t == song.masterTrack ? "master" : "track" + std::to_string(t));
    }
    for (int p = 0; p < song.patternCount; ++p) patternNames_.push_back("p" + std::to_string(p));
    for (int s = 0; s < song.stepTableCount; ++s)
      tableNames_.push_back("table" + std::to_string(s));
  }

  // Sections are appended in this order: header and order list, tracks with their instruments,
  // step tables, patterns. Because each call appends to out_, a second call would repeat the whole
  // text.
  std::string run() {
    out_ += "# Song source. Format and parameter reference: docs/song-format.md\n";
    writeHeader();
    writeTracks();
    writeStepTables();
    writePatterns();
    return out_;
  }

 private:
  // Appends one line indented by indent spaces. A note is padded to start at offset 40, or two
  // spaces after the text if that is longer: a 10-character text gets its note at 40, a
  // 45-character one at 47.
  void line(int indent, const std::string& text, const std::string& note = "") {
    std::string s(static_cast<size_t>(indent), ' ');
    s += text;
    if (!note.empty()) {
      s.resize(std::max(s.size() + 2, size_t{40}), ' ');
      s += "# " + note;
    }
    out_ += s + "\n";
  }

  void writeHeader() {
    // The check comes first because trackNames_[masterTrack] below would otherwise index outside
    // the names.
    if (song_.masterTrack < 0 || song_.masterTrack >= song_.trackCount) {
      throw std::runtime_error("master track " + std::to_string(song_.masterTrack) +
                               " is not one of the " + std::to_string(song_.trackCount) +
                               " tracks");
    }
    line(0, "song:");
    // The tempo from tempoBpm is only a comment, printed with two decimals; blocksPerRow and
    // rowsPerBeat are the stored values.
    char tempo[64];
    std::snprintf(tempo, sizeof tempo, "blocks of 150 frames per row: %.2f bpm",
                  tempoBpm(song_.blocksPerRow, song_.rowsPerBeat));
    line(2, "blocksPerRow: " + std::to_string(song_.blocksPerRow), tempo);
    line(2, "rowsPerBeat: " + std::to_string(song_.rowsPerBeat));
    line(2, "master: " + trackNames_[song_.masterTrack]);
    std::string order;
    // Each order entry is written as its pattern's name, joined with commas.
    for (int l = 0; l < song_.orderCount; ++l) {
      order += (l == 0 ? "" : ", ") + patternNames_[song_.orderList[l]];
    }
    out_ += "\n";
    line(0, "order: [" + order + "]");
  }

  void writeTracks() {
    out_ += "\n";
    line(0, "tracks:");
    for (int t = 0; t < song_.trackCount; ++t) {
      const Track& track = song_.tracks[t];
      if (t > 0) out_ += "\n";
      line(2, "- name: " + trackNames_[t]);
      char gain[32];
      // The gain note is volumeByte / 255 with three significant digits, e.g. 128 reads as gain
      // 0.502.
      std::snprintf(gain, sizeof gain, "gain %.3g", track.volumeByte / 255.0);
      line(4, "volume: " + std::to_string(track.volumeByte), gain);
      line(4, "noteColumns: " + std::to_string(track.noteColumnCount));
      if (track.laneCount > 0) {
        std::string keys;
        for (int j = 0; j < track.laneCount; ++j) {
          // A lane key equal to kNoLaneKey is written as none; other keys are written as their
          // number.
          const uint8_t k = track.laneKeys[j];
          keys +=
              (j == 0 ? "" : ", ") + (k == kNoLaneKey ? std::string(kNoKey) : std::to_string(k));
        }
        line(4, "lanes: [" + keys + "]");
      }
      writeInstrument(track.graph);
    }
  }

  // Lowercases the first letter of the type name and appends the node index, so a type named Delay
  // at index 3 becomes delay3. The index keeps names unique when a type repeats, and a type
  // without a name becomes node3.
  static std::string nodeName(const Node& node, int i) {
    const char* type = nodeTypeName(node.type);
    if (type == nullptr) return "node" + std::to_string(i);
    std::string s = type;
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s + std::to_string(i);
  }

  void writeInstrument(const NodeGraph& graph) {
    // An empty graph writes no instrument block; its format is written only when it differs from
    // kGraphFormat, so the stored value is kept.
    if (graph.nodeCount == 0) {
      if (graph.format != kGraphFormat) line(4, "graphFormat: " + std::to_string(graph.format));
      return;
    }
    line(4, "instrument:");
    // All names are built before any node is written so that inputs can name nodes that come later
    // in the list.
    std::vector<std::string> names;
    for (int i = 0; i < graph.nodeCount; ++i) names.push_back(nodeName(*graph.nodes[i], i));
    for (int i = 0; i < graph.nodeCount; ++i) {
      const Node& node = *graph.nodes[i];
      line(6, "- name: " + names[i]);
      const char* type = nodeTypeName(node.type);
      // Types without a name are written by number.
      line(8, "type: " + (type != nullptr ? std::string(type) : std::to_string(node.type)));
      writeParams(node);
      std::string inputs;
      for (int k = 0; k < kMaxInputs; ++k) {
        const uint8_t b = node.inputBytes[k];
        // Zero input bytes are left out of the map; a byte at or past nodeCount has no node name
        // and is written as its number, e.g. {0: delay1, 2: 9}.
        if (b == 0) continue;
        inputs += (inputs.empty() ? "" : ", ") + std::to_string(k) + ": " +
                  (b < graph.nodeCount ? names[b] : std::to_string(b));
      }
      if (!inputs.empty()) line(8, "inputs: {" + inputs + "}");
    }
  }

  // -1 is written as none and kVelocityKey as velocity; any other key as its number.
  static std::string keyText(int32_t key) {
    if (key == -1) return kNoKey;
    if (key == kVelocityKey) return kVelocityKeyName;
    return std::to_string(key);
  }

  void writeParams(const Node& node) {
    const int count = paramCount(node.type);
    if (count == 0) return;
    const ParamDescriptor* d = descriptors(node.type);
    std::vector<int64_t> stored(static_cast<size_t>(count));
    // Raw slots are offsets from the descriptor minimum: with min -12 and raw 12 the stored value
    // is 0. All values are computed first because valueNote can read other parameters of the same
    // node.
    for (int i = 0; i < count; ++i) stored[i] = d[i].min + static_cast<int64_t>(node.params[i].raw);
    line(8, "params:");
    for (int i = 0; i < count; ++i) {
      const ParamSlot& slot = node.params[i];
      std::string value = std::to_string(stored[i]);
      // The neutral bounds in raw form: with min -64 and max 63, neutralStored is 0, so neutralRaw
      // is 0 - (-64) = 64.
      const int64_t neutralRaw = neutralStored(d[i]) - d[i].min;
      // The braced form is used only for modulatable parameters whose key is not -1 or whose
      // bounds are not both neutralRaw; otherwise the plain number is written.
      if (d[i].modulatable &&
          (slot.modKey != -1 || slot.modLow != neutralRaw || slot.modHigh != neutralRaw)) {
        value = "{value: " + value + ", key: " + keyText(slot.modKey) +
                ", low: " + std::to_string(d[i].min + static_cast<int64_t>(slot.modLow)) +
                ", high: " + std::to_string(d[i].min + static_cast<int64_t>(slot.modHigh)) + "}";
      }
      std::string note = valueNote(node.type, i, stored.data());
      if (note == std::to_string(stored[i])) note.clear();  // nothing to add
      line(10, std::string(paramName(node.type, i)) + ": " + value, note);
    }
  }

  // Rows of cells, each column padded to its widest cell.
  void writeGrid(int indent, const std::vector<std::vector<std::string>>& rows, bool numbered) {
    // widths holds the widest cell of each column across all rows; rows may differ in length.
    std::vector<size_t> widths;
    for (const auto& row : rows) {
      widths.resize(std::max(widths.size(), row.size()));
      for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string s;
      for (size_t c = 0; c < rows[r].size(); ++c) {
        if (c > 0) s += "  ";
        s += rows[r][c];
        // Every cell but the row's last is padded to its column width, so lines carry no trailing
        // blanks.
        if (c + 1 < rows[r].size()) s.resize(s.size() + widths[c] - rows[r][c].size(), ' ');
      }
      // In numbered grids every sixteenth row from row 16 gets a row-number note.
      line(indent, "- " + s, numbered && r > 0 && r % 16 == 0 ? "row " + std::to_string(r) : "");
    }
  }

  void writeStepTables() {
    if (song_.stepTableCount == 0) return;
    out_ += "\n";
    line(0, "stepTables:");
    for (int s = 0; s < song_.stepTableCount; ++s) {
      const StepTable& table = song_.stepTables[s];
      line(2, "- name: " + tableNames_[s]);
      line(4, "stepsPerBeat: " + std::to_string(table.stepsPerBeat));
      line(4, "steps: " + std::to_string(table.stepCount));
      line(4, "columns: " + std::to_string(table.columnCount));
      // With no steps or no columns only the counts are written and the cells block is left out.
      if (table.stepCount == 0 || table.columnCount == 0) continue;
      line(4, "cells:");
      std::vector<std::vector<std::string>> rows(table.stepCount);
      for (int step = 0; step < table.stepCount; ++step) {
        for (int c = 0; c < table.columnCount; ++c) {
          // Cells are stored per column and then per step; one step is read across all columns to
          // make one grid row. The slot is taken as an unsigned byte.
          const StepCell cell{static_cast<uint8_t>(table.slot[c][step]), table.semitone[c][step],
                              table.octave[c][step], table.velocity[c][step]};
          rows[step].push_back(formatStepCell(cell));
        }
      }
      writeGrid(6, rows, true);
    }
  }

  void writePatterns() {
    out_ += "\n";
    line(0, "patterns:");
    for (int p = 0; p < song_.patternCount; ++p) {
      const Pattern& pattern = song_.patterns[p];
      if (p > 0) out_ += "\n";
      line(2, "- name: " + patternNames_[p]);
      line(4, "rows: " + std::to_string(pattern.rowCount));
      bool headed = false;
      for (int t = 0; t < song_.trackCount; ++t) {
        const Track& track = song_.tracks[t];
        // One grid row per pattern row: note columns first, then lane cells, using this track's
        // own column counts.
        std::vector<std::vector<std::string>> rows(pattern.rowCount);
        bool empty = true;
        for (int r = 0; r < pattern.rowCount; ++r) {
          for (int c = 0; c < track.noteColumnCount; ++c) {
            const uint8_t n = pattern.noteCells[t][c][r];
            empty = empty && n == 0;
            rows[r].push_back(formatNote(n));
          }
          for (int j = 0; j < track.laneCount; ++j) {
            const uint8_t kind = pattern.laneKind[t][j][r], value = pattern.laneValue[t][j][r];
            // A track counts as empty only when every note byte and every lane kind and value is
            // zero.
            empty = empty && kind == 0 && value == 0;
            rows[r].push_back(formatLaneCell(kind, value, tableNames_));
          }
        }
        if (empty) continue;  // an omitted track is all empty cells
        // The tracks heading is written once, before the first track that has any cell, so a
        // pattern whose tracks are all empty gets just its rows line.
        if (!headed) line(4, "tracks:");
        headed = true;
        line(6, trackNames_[t] + ":");
        writeGrid(8, rows, true);
      }
    }
  }

  const Song& song_;
  std::string out_;
  std::vector<std::string> trackNames_;
  std::vector<std::string> patternNames_;
  std::vector<std::string> tableNames_;
};

}  // namespace

std::string decompileSongModel(const Song& song) { return Writer(song).run(); }

std::string decompileSong(std::span<const uint8_t> stream) {
  // The Song is built on the heap and filled from the stream before being written out as source.
  auto song = std::make_unique<Song>();
  loadSongModel(*song, stream);
  return decompileSongModel(*song);
}

}  // namespace synth::songsource
