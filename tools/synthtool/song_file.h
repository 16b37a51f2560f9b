// Songs as the tool reads them: a file holding song source text or a
// compiled stream (told apart by content), or the song built into the
// programs; loading with the checks that keep a bad song from ending the
// process.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/render/engine.h"
#include "engine/song/song.h"
#include "synth/synth.hpp"

namespace synthtool {

struct SongFile {
  std::string path;                     // as given; "(embedded)" for the built-in song
  bool fromSource = false;              // the file held song source text
  std::vector<uint8_t> stream;          // the compiled stream
  std::vector<std::string> trackNames;  // one per track when the source names them, else empty
  std::vector<std::string> orderNames;  // the source's order list (pattern names), else empty
};

// Reads a song file of either kind. Throws ToolError naming the file (and
// for source text the line and column) when it cannot be read or compiled,
// or what it is when it is not a song (audio).
SongFile readSongFile(const std::string& path);

// The song compiled into the programs.
SongFile embeddedSongFile();

// Reads a whole file; directories and devices are refused. Throws ToolError
// naming the file.
std::vector<uint8_t> readWholeFile(const std::string& path);

// Loads the song ready to render on `threads` threads (see synth::loadEngine;
// 1 starts none, for inspection). Loading rounds toward zero whatever the calling
// thread's mode. Throws ToolError for a song that cannot be loaded or whose
// graphs could not run.
std::unique_ptr<synth::Engine> loadEngineChecked(const SongFile& song, int threads = 0);

// The song through the library's public interface, rendering on `threads`
// threads (0: one per core). Throws ToolError naming the file with the
// library's message for a song that cannot be loaded or whose graphs could
// not run.
synth::lib::Song openLibrarySong(const SongFile& song, int threads = 0);

// Blocks of one pass through the order list: the row counts of the order
// entries (a pattern of 0 rows still plays one row) times blocksPerRow.
int64_t songLengthBlocks(const synth::Song& song);

// How messages name track t: "track N", with its source name in brackets
// when it has one.
std::string trackLabel(const SongFile& song, int t);

}  // namespace synthtool
