// synthtool info: what a song holds, as text for people or JSON for scripts.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "engine/graph/constants.h"
#include "engine/graph/node.h"
#include "json.h"
#include "song_file.h"

namespace synthtool {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"json", 0, nullptr, "print JSON instead of text"},
    {"embedded", 0, nullptr, "describe the song built into the programs (no SONG)"},
};

void printHelp() {
  std::printf(
      "Usage: synthtool info [OPTIONS] SONG\n"
      "\n"
      "Describe a song (song source or compiled stream): header, length, order list,\n"
      "patterns, tracks with their instruments' node types, step tables and the size\n"
      "of the compiled stream.\n"
      "\n"
      "Options:\n%s",
      formatOptions(kOptions).c_str());
}

std::string typeName(int32_t type) {
  const char* name = synth::nodeTypeName(type);
  return name != nullptr ? name : "type " + std::to_string(type);
}

// "StereoOut, Oscillator x2, Envelope": types in order of first appearance.
std::string typeSummary(const synth::NodeGraph& graph) {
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
    s += typeName(t);
    if (c > 1) s += " x" + std::to_string(c);
  }
  return s;
}

std::vector<bool> patternsUsed(const synth::Song& song) {
  std::vector<bool> used(static_cast<size_t>(song.patternCount), false);
  for (int l = 0; l < song.orderCount; ++l) used[song.orderList[l]] = true;
  return used;
}

double blocksToSeconds(int64_t blocks) {
  return static_cast<double>(blocks) * synth::kBlockFrames / synth::kSampleRate;
}

std::string trackName(const SongFile& file, int t) {
  return static_cast<size_t>(t) < file.trackNames.size() ? file.trackNames[t] : "";
}

void printText(const SongFile& file, const synth::Song& song) {
  const int64_t blocks = songLengthBlocks(song);
  if (file.fromSource) {
    std::printf("%s: song source, compiled to %zu bytes\n", file.path.c_str(), file.stream.size());
  } else {
    std::printf("%s: compiled stream of %zu bytes\n", file.path.c_str(), file.stream.size());
  }
  std::printf("tempo: %d blocks per row, %d rows per beat (%d bpm)\n", song.blocksPerRow,
              song.rowsPerBeat, song.tracks[0].bpm);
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
    const std::string types = track.graph.nodeCount > 0 ? typeSummary(track.graph) : "-";
    std::printf("  %2d%c %-14s %7d %5d %6d %5d  %s\n", t, t == song.masterTrack ? '*' : ' ',
                trackName(file, t).c_str(), track.noteColumnCount, track.laneCount,
                track.volumeByte, track.graph.nodeCount, types.c_str());
  }

  std::printf("step tables (%d):\n", song.stepTableCount);
  for (int s = 0; s < song.stepTableCount; ++s) {
    const synth::StepTable& table = song.stepTables[s];
    std::printf("  %2d  %3d steps, %d column%s, %d steps per beat\n", s, table.stepCount,
                table.columnCount, table.columnCount == 1 ? "" : "s", table.stepsPerBeat);
  }
}

void printJson(const SongFile& file, const synth::Song& song) {
  const int64_t blocks = songLengthBlocks(song);
  JsonWriter j;
  j.beginObject();
  j.key("file").value(file.path);
  j.key("kind").value(file.fromSource ? "source" : "stream");
  j.key("streamBytes").value(static_cast<int64_t>(file.stream.size()));
  j.key("blocksPerRow").value(static_cast<int>(song.blocksPerRow));
  j.key("rowsPerBeat").value(static_cast<int>(song.rowsPerBeat));
  j.key("bpm").value(static_cast<int>(song.tracks[0].bpm));
  j.key("trackCount").value(static_cast<int>(song.trackCount));
  j.key("masterTrack").value(static_cast<int>(song.masterTrack));
  j.key("length").beginObject();
  j.key("rows").value(blocks / song.blocksPerRow);
  j.key("blocks").value(blocks);
  j.key("seconds").value(blocksToSeconds(blocks));
  j.endObject();

  j.key("orderList").beginArray();
  for (int l = 0; l < song.orderCount; ++l) j.value(static_cast<int>(song.orderList[l]));
  j.endArray();

  const std::vector<bool> used = patternsUsed(song);
  j.key("patterns").beginArray();
  for (int p = 0; p < song.patternCount; ++p) {
    j.beginObject();
    j.key("index").value(p);
    j.key("rows").value(static_cast<int>(song.patterns[p].rowCount));
    j.key("inOrderList").value(static_cast<bool>(used[p]));
    j.endObject();
  }
  j.endArray();

  j.key("tracks").beginArray();
  for (int t = 0; t < song.trackCount; ++t) {
    const synth::Track& track = song.tracks[t];
    j.beginObject();
    j.key("index").value(t);
    j.key("name");
    if (static_cast<size_t>(t) < file.trackNames.size()) {
      j.value(file.trackNames[t]);
    } else {
      j.null();
    }
    j.key("master").value(t == song.masterTrack);
    j.key("noteColumns").value(static_cast<int>(track.noteColumnCount));
    j.key("lanes").value(static_cast<int>(track.laneCount));
    j.key("laneKeys").beginArray();
    for (int l = 0; l < track.laneCount; ++l) j.value(static_cast<int>(track.laneKeys[l]));
    j.endArray();
    j.key("volume").value(static_cast<int>(track.volumeByte));
    j.key("nodeCount").value(track.graph.nodeCount);
    j.key("nodeTypes").beginArray();
    for (int n = 0; n < track.graph.nodeCount; ++n) j.value(typeName(track.graph.nodes[n]->type));
    j.endArray();
    j.endObject();
  }
  j.endArray();

  j.key("stepTables").beginArray();
  for (int s = 0; s < song.stepTableCount; ++s) {
    const synth::StepTable& table = song.stepTables[s];
    j.beginObject();
    j.key("index").value(s);
    j.key("steps").value(static_cast<int>(table.stepCount));
    j.key("columns").value(static_cast<int>(table.columnCount));
    j.key("stepsPerBeat").value(static_cast<int>(table.stepsPerBeat));
    j.endObject();
  }
  j.endArray();
  j.endObject();
  std::fputs(j.str().c_str(), stdout);
}

}  // namespace

int infoCommand(int argc, char** argv) {
  const ParsedArgs args = parseArgs(argc, argv, kOptions);
  if (args.has("help")) {
    printHelp();
    return kExitOk;
  }
  const bool embedded = args.has("embedded");
  if (embedded && !args.positional.empty()) {
    throw UsageError("--embedded describes the built-in song; drop '" + args.positional[0] + "'");
  }
  if (!embedded && args.positional.empty()) throw UsageError("no SONG given");
  if (args.positional.size() > 1)
    throw UsageError("unexpected argument '" + args.positional[1] + "'");

  const SongFile file = embedded ? embeddedSongFile() : readSongFile(args.positional[0]);
  const auto engine = loadEngineChecked(file, /*workers=*/false);
  if (args.has("json")) {
    printJson(file, *engine->song);
  } else {
    printText(file, *engine->song);
  }
  return kExitOk;
}

}  // namespace synthtool
