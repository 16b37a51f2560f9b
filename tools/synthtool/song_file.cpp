/*
 * Turns a path or the built-in song into a SongFile and loads it, turning the load and read
 * failures it catches into ToolError prefixed with the file's path. readSongFile reads the bytes
 * and sorts them by content: audio is refused, source text is compiled and keeps its track and
 * order names, and anything else is kept as a stream unchecked. The checks that a stream really
 * loads and can run come later, in loadEngineChecked or openLibrarySong. songLengthBlocks and
 * trackLabel serve reporting on an already loaded song.
 */
#include "song_file.h"

#include "cli.h"
#include "data/embedded_song.h"
#include "engine/core/load_error.h"
#include "engine/io/input_file.h"
#include "engine/nodes/nodes.h"
#include "engine/sequencer/start_position.h"
#include "source.h"
#include "tools/songsource/song_source.h"

namespace synthtool {

namespace {

namespace songsource = synth::songsource;

// A song whose graphs would end the process when rendered is refused at
// load, with the engine's description of the problem.
void checkRunnable(const SongFile& file, const synth::Song& song) {
  // An empty string means no problem. Otherwise the engine has already loaded, but the song is
  // refused before the caller gets it.
  const std::string problem = synth::processEndingProblem(song);
  if (!problem.empty()) throw ToolError(file.path + ": " + problem);
}

[[noreturn]] void rethrowLoadError(const SongFile& file, const synth::LoadError& e) {
  throw ToolError(file.path + ": " + e.what());
}

}  // namespace

std::vector<uint8_t> readWholeFile(const std::string& path) {
  try {
    return synth::io::readInputFile(path);
  } catch (const synth::io::FileError& e) {
    throw ToolError(e.what());
  }
}

SongFile readSongFile(const std::string& path) {
  SongFile song;
  song.path = path;
  std::vector<uint8_t> bytes = readWholeFile(path);
  // Checked before fileKindOf, so the content test never sees zero bytes.
  if (bytes.empty()) throw ToolError(path + ": the file is empty");
  const songsource::FileKind kind = songsource::fileKindOf(bytes);
  // Only the two audio kinds are refused here. Any other kind that is not source goes to the else
  // branch as a stream, and loading judges it.
  if (kind == songsource::FileKind::kWav || kind == songsource::FileKind::kFlac) {
    throw ToolError(path + " is " + songsource::fileKindName(kind) + ", not a song");
  }
  if (kind == songsource::FileKind::kSource) {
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
  // Both handlers throw, so this is reached only when loadEngine returned.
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
  // Example: two entries where rowsAt gives 64 and 32, with blocksPerRow 6, give 96 * 6 = 576
  // blocks.
  for (int l = 0; l < song.orderCount; ++l) {
    rows += synth::rowsAt(song, l);
  }
  return rows * song.blocksPerRow;
}

std::string trackLabel(const SongFile& song, int t) {
  std::string label = "track " + std::to_string(t);
  // The cast turns a negative t into a huge size_t, so it fails the bound and gets no name. An
  // empty name is also left off: t = 2 named bass gives "track 2 (bass)".
  if (static_cast<size_t>(t) < song.trackNames.size() && !song.trackNames[t].empty()) {
    label += " (" + song.trackNames[t] + ")";
  }
  return label;
}

}  // namespace synthtool
