// synthtool info: what a song holds, as text for people or JSON for scripts.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "engine/graph/constants.h"
#include "engine/graph/node.h"
#include "song_file.h"
#include "tools/songsource/schema_view.h"
#include "tools/songsource/song_source.h"

namespace synthtool {

namespace {

// "StereoOut, Oscillator x2, Envelope": types in order of first appearance.
std::string typeSummary(const synth::NodeGraph& graph) {
  // A linear search keeps the types in the order they first occur: nodes of types 5, 7, 5 give
  // counts {(5, 2), (7, 1)}.
  std::vector<std::pair<int32_t, int>> counts;
  for (int n = 0; n < graph.nodeCount; ++n) {
    const int32_t type = graph.nodes[n]->type;
    bool found = false;
    for (auto& [t, c] : counts) {
      if (t == type) {
        ++c;
        found = true;
      }
    }
    if (!found) counts.emplace_back(type, 1);
  }
  std::string s;
  for (const auto& [t, c] : counts) {
    if (!s.empty()) s += ", ";
    s += synth::songsource::typeLabel(t);
    // A type that occurs once prints its label alone.
    if (c > 1) s += " x" + std::to_string(c);
  }
  return s;
}

// Marks every pattern the order list names; patterns the list never names stay false and are
// flagged in both outputs.
std::vector<bool> patternsUsed(const synth::Song& song) {
  std::vector<bool> used(static_cast<size_t>(song.patternCount), false);
  for (int l = 0; l < song.orderCount; ++l) used[song.orderList[l]] = true;
  return used;
}

// Each block holds kBlockFrames frames at the engine's kSampleRate, so multiplying by kBlockFrames
// and dividing by the rate gives seconds.
double blocksToSeconds(int64_t blocks) {
  return static_cast<double>(blocks) * synth::kBlockFrames / synth::kSampleRate;
}

// There may be fewer names than tracks; a track past the end of the list gets an empty name.
std::string trackName(const SongFile& file, int t) {
  return static_cast<size_t>(t) < file.trackNames.size() ? file.trackNames[t] : "";
}

// The human-readable summary, in order: source kind and stream size, tempo, length of one pass,
// order list, patterns, tracks and step tables.
void printText(const SongFile& file, const synth::Song& song) {
  // songLengthBlocks gives one pass in blocks; rows are that divided by blocksPerRow, rounded down
  // by integer division.
  const int64_t blocks = songLengthBlocks(song);
  // Both cases report the size of the compiled stream; only the wording says whether it was
  // compiled from source.
  if (file.fromSource) {
    std::printf("%s: song source, compiled to %zu bytes\n", file.path.c_str(), file.stream.size());
  } else {
    std::printf("%s: compiled stream of %zu bytes\n", file.path.c_str(), file.stream.size());
  }
  std::printf("tempo: %d blocks per row, %d rows per beat (%.2f bpm)\n", song.blocksPerRow,
              song.rowsPerBeat, synth::songsource::tempoBpm(song.blocksPerRow, song.rowsPerBeat));
  std::printf("length: %lld rows, %lld blocks, %.3f s (one pass through the order list)\n",
              static_cast<long long>(blocks / song.blocksPerRow), static_cast<long long>(blocks),
              blocksToSeconds(blocks));

  std::printf("order list (%d):", song.orderCount);
  for (int l = 0; l < song.orderCount; ++l) std::printf(" %d", song.orderList[l]);
  std::printf("\n");

  const std::vector<bool> used = patternsUsed(song);
  std::printf("patterns (%d):\n", song.patternCount);
  for (int p = 0; p < song.patternCount; ++p) {
    std::printf("  %2d  %3d rows%s\n", p, song.patterns[p].rowCount,
                used[p] ? "" : "  (not in the order list)");
  }

  std::printf("tracks (%d, master %d):\n", song.trackCount, song.masterTrack);
  std::printf("   #  %-14s %7s %5s %6s %5s  %s\n", "name", "columns", "lanes", "volume", "nodes",
              "node types");
  for (int t = 0; t < song.trackCount; ++t) {
    const synth::Track& track = song.tracks[t];
    // A track with no nodes shows "-" instead of an empty column.
    const std::string types = track.graph.nodeCount > 0 ? typeSummary(track.graph) : "-";
    // The master track's number is marked with '*'.
    std::printf("  %2d%c %-14s %7d %5d %6d %5d  %s\n", t, t == song.masterTrack ? '*' : ' ',
                trackName(file, t).c_str(), track.noteColumnCount, track.laneCount,
                track.volumeByte, track.graph.nodeCount, types.c_str());
  }

  std::printf("step tables (%d):\n", song.stepTableCount);
  for (int s = 0; s < song.stepTableCount; ++s) {
    const synth::StepTable& table = song.stepTables[s];
    // Says "column" when a table has exactly one and "columns" otherwise.
    std::printf("  %2d  %3d steps, %d column%s, %d steps per beat\n", s, table.stepCount,
                table.columnCount, table.columnCount == 1 ? "" : "s", table.stepsPerBeat);
  }
}

// The same facts as printText in one ordered JSON object. It adds each track's lane keys and full
// list of node types, and gives both the engine's track bpm and the tempo rounded to two decimals.
void printJson(const SongFile& file, const synth::Song& song) {
  using Json = nlohmann::ordered_json;  // keys in the order written
  const int64_t blocks = songLengthBlocks(song);
  Json j;
  j["file"] = file.path;
  j["kind"] = file.fromSource ? "source" : "stream";
  j["streamBytes"] = file.stream.size();
  j["blocksPerRow"] = song.blocksPerRow;
  j["rowsPerBeat"] = song.rowsPerBeat;
  j["bpm"] = song.tracks[0].bpm;  // as the engine's TempoRate sees it, rounded down
  // Rounded to two decimals to match the %.2f in the text output.
  j["tempoBpm"] =
      std::round(synth::songsource::tempoBpm(song.blocksPerRow, song.rowsPerBeat) * 100.0) / 100.0;
  j["trackCount"] = song.trackCount;
  j["masterTrack"] = song.masterTrack;
  // rows is rounded down as in the text output; seconds is not rounded.
  j["length"] = {{"rows", blocks / song.blocksPerRow},
                 {"blocks", blocks},
                 {"seconds", blocksToSeconds(blocks)}};

  j["orderList"] = Json::array();
  for (int l = 0; l < song.orderCount; ++l) j["orderList"].push_back(song.orderList[l]);

  const std::vector<bool> used = patternsUsed(song);
  j["patterns"] = Json::array();
  for (int p = 0; p < song.patternCount; ++p) {
    j["patterns"].push_back(Json{{"index", p},
                                 {"rows", song.patterns[p].rowCount},
                                 {"inOrderList", static_cast<bool>(used[p])}});
  }

  j["tracks"] = Json::array();
  for (int t = 0; t < song.trackCount; ++t) {
    const synth::Track& track = song.tracks[t];
    Json laneKeys = Json::array(), nodeTypes = Json::array();
    for (int l = 0; l < track.laneCount; ++l) laneKeys.push_back(track.laneKeys[l]);
    for (int n = 0; n < track.graph.nodeCount; ++n) {
      nodeTypes.push_back(synth::songsource::typeLabel(track.graph.nodes[n]->type));
    }
    Json entry;
    entry["index"] = t;
    // A track without a name is written as JSON null, where the text table prints an empty name.
    entry["name"] =
        static_cast<size_t>(t) < file.trackNames.size() ? Json(file.trackNames[t]) : Json();
    entry["master"] = t == song.masterTrack;
    entry["noteColumns"] = track.noteColumnCount;
    entry["lanes"] = track.laneCount;
    entry["laneKeys"] = laneKeys;
    entry["volume"] = track.volumeByte;
    entry["nodeCount"] = track.graph.nodeCount;
    entry["nodeTypes"] = nodeTypes;
    j["tracks"].push_back(entry);
  }

  j["stepTables"] = Json::array();
  for (int s = 0; s < song.stepTableCount; ++s) {
    const synth::StepTable& table = song.stepTables[s];
    j["stepTables"].push_back(Json{{"index", s},
                                   {"steps", table.stepCount},
                                   {"columns", table.columnCount},
                                   {"stepsPerBeat", table.stepsPerBeat}});
  }
  // Names and paths that are not valid UTF-8 are printed with U+FFFD.
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

// Describes exactly one song: the SONG path, or the built-in song with --embedded, as
// positionalOrEmbedded decides. The song is loaded through the engine on one thread, and text or
// JSON is printed from the loaded Song.
int infoCommand(int argc, char** argv) {
  std::string song;
  bool json = false, embedded = false;
  CommandLine cl("info", "[OPTIONS] SONG\n[OPTIONS] --embedded",
                 "Describe a song (song source or compiled stream): header, length, order list,\n"
                 "patterns, tracks with their instruments' node types, step tables and the size\n"
                 "of the compiled stream.");
  cl.app().add_option("SONG", song, "song source (YAML) or compiled stream")->option_text("SONG");
  cl.app().add_flag("--json", json, "print JSON instead of text");
  cl.app().add_flag("--embedded", embedded, "describe the song built into the programs (no SONG)");
  // When parse returns false, the command ends with exit status 0 without describing any song.
  if (!cl.parse(argc, argv)) return kExitOk;
  const std::optional<std::string> input =
      positionalOrEmbedded(song, embedded, "SONG", "describes");
  // An empty input means --embedded was chosen.
  const SongFile file = input ? readSongFile(*input) : embeddedSongFile();
  const auto engine = loadEngineChecked(file, /*threads=*/1);
  if (json) {
    printJson(file, *engine->song);
  } else {
    printText(file, *engine->song);
  }
  return kExitOk;
}

}  // namespace synthtool
