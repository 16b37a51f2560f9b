#include "song_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli.h"
#include "data/embedded_song.h"
#include "engine/nodes/nodes.h"
#include "engine/song/load_error.h"
#include "source.h"

namespace synthtool {

namespace {

// A song whose graphs would end the process when rendered is refused at
// load, with the engine's description of the problem.
void checkRunnable(const SongFile& file, const synth::Song& song) {
  const std::string problem = synth::processEndingProblem(song);
  if (!problem.empty()) throw ToolError(file.path + ": " + problem);
}

[[noreturn]] void rethrowLoadError(const SongFile& file, const synth::LoadError& e) {
  throw ToolError(file.path + ": " + e.what());
}

}  // namespace

bool looksLikeSongSource(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    if (b <= 8) return false;
  }
  return true;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw ToolError("cannot read " + path + ": it is a directory");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  return bytes;
}

SongFile readSongFile(const std::string& path) {
  SongFile song;
  song.path = path;
  std::vector<uint8_t> bytes = readWholeFile(path);
  if (bytes.empty()) throw ToolError(path + ": the file is empty");
  if (looksLikeSongSource(bytes)) {
    song.fromSource = true;
    const std::string text(bytes.begin(), bytes.end());
    CompiledSource compiled = compileSongSource(text, path);
    song.stream = std::move(compiled.stream);
    song.trackNames = std::move(compiled.trackNames);
    song.orderNames = std::move(compiled.orderNames);
  } else {
    song.stream = std::move(bytes);
  }
  return song;
}

SongFile embeddedSongFile() {
  SongFile song;
  song.path = "(embedded)";
  const auto bytes = synth::embeddedSong();
  song.stream.assign(bytes.begin(), bytes.end());
  return song;
}

std::unique_ptr<synth::Engine> loadEngineChecked(const SongFile& file, int threads) {
  std::unique_ptr<synth::Engine> engine;
  try {
    // A Sampler pre-render that reaches a node which cannot run is an error
    // here, not the end of the process.
    synth::NodeEndThrows throws;
    engine = synth::loadEngine(file.stream, threads);
  } catch (const synth::LoadError& e) {
    rethrowLoadError(file, e);
  } catch (const synth::UnrunnableNode& e) {
    throw ToolError(file.path + ": " + e.what());
  }
  checkRunnable(file, *engine->song);
  return engine;
}

synth::lib::Song openLibrarySong(const SongFile& file, int threads) {
  try {
    return synth::lib::Song(std::span<const uint8_t>(file.stream), {.threads = threads});
  } catch (const synth::lib::Error& e) {
    throw ToolError(file.path + ": " + e.what());
  }
}

int64_t songLengthBlocks(const synth::Song& song) {
  int64_t rows = 0;
  for (int l = 0; l < song.orderCount; ++l) {
    rows += std::max<int64_t>(1, song.patterns[song.orderList[l]].rowCount);
  }
  return rows * song.blocksPerRow;
}

std::string trackLabel(const SongFile& song, int t) {
  std::string label = "track " + std::to_string(t);
  if (static_cast<size_t>(t) < song.trackNames.size() && !song.trackNames[t].empty()) {
    label += " (" + song.trackNames[t] + ")";
  }
  return label;
}

}  // namespace synthtool
