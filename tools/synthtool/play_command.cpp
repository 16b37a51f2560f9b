// synthtool play: a song through the sound device while it renders, from a
// section if asked, with a status line on a terminal; --watch reloads the
// song when its file changes and plays on with the new version. The song
// renders through the library's public interface (synth/synth.hpp), as an
// embedding program's would.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "engine/graph/constants.h"
#include "engine/platform/threads.h"
#include "play_queue.h"
#include "player/player.h"
#include "section.h"
#include "song_file.h"
#include "synth/synth.hpp"

namespace synthtool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the command line gave.
struct PlayArgs {
  std::string song;
  std::string from, to;
  bool watch = false;
  bool embedded = false;
};

void addPlayOptions(CLI::App& app, PlayArgs& a) {
  app.add_option("SONG", a.song, "song source (YAML) or compiled stream")->option_text("SONG");
  app.add_option("--from", a.from,
                 "start at order position POS (an index, or for a song source the name of an "
                 "order entry's pattern), at row ROW, from a fresh state (below)")
      ->option_text("POS[:ROW]");
  app.add_option("--to", a.to, "stop after order position POS (default: the end of the order list)")
      ->option_text("POS");
  app.add_flag("--watch", a.watch,
               "reload the song when its file changes and play on with the new version; the "
               "section (or song) plays again from its start when it ends, until Ctrl-C");
  app.add_flag("--embedded", a.embedded, "play the song built into the programs (no SONG)");
}

constexpr const char* kPlayFooter =
    "--from starts the section from a fresh state, as a tracker does: voices and\n"
    "effects start empty at POS and notes held from before POS are not heard; the\n"
    "step tables the song has selected by then are in force (render --from gives\n"
    "the section exactly as in the whole song). On a terminal a status line shows\n"
    "the order position and its name, the row, the song time and how far rendering\n"
    "is ahead. Ctrl-C stops (status 130). Without a sound device: one line on\n"
    "stderr and status 1.";

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted.store(true); }

// The part of the song to play: from a position to the end of an order
// entry.
struct Range {
  SongPosition from;
  int to = 0;

  bool contains(SongPosition at) const {
    return at.order <= to &&
           (at.order > from.order || (at.order == from.order && at.row >= from.row));
  }
};

// A version of the song ready to play, and the part of it to play.
struct Version {
  SongFile file;
  std::optional<synth::lib::Song> song;
  std::vector<int> rows;  // the rows each order entry plays
  Range range;
};

// A freshly loaded song starts at `at` instead of the song's start, with the
// step tables and cuts the song has set by then.
void startAt(synth::lib::Song& song, SongPosition at) { song.setPosition(at.order, at.row, false); }

std::vector<int> rowsOfEntries(const synth::lib::Song& song) {
  std::vector<int> rows(static_cast<size_t>(song.orderCount()));
  for (int l = 0; l < song.orderCount(); ++l) rows[l] = std::max(1, song.rows(l));
  return rows;
}

Range rangeOf(const PlayArgs& args, const SongFile& file, std::span<const int> rows) {
  Range r;
  if (!args.from.empty()) r.from = parseSongPosition("from", args.from, file, rows, true);
  r.to = static_cast<int>(rows.size()) - 1;
  if (!args.to.empty())
    r.to = parseSongPosition("to", args.to, file, rows, false, r.from.order).order;
  if (r.to < r.from.order)
    throw UsageError("--to " + args.to + " comes before --from " + args.from);
  return r;
}

// Loads a version of the song and finds the part of it to play. Throws
// ToolError, or UsageError for a position the song does not have.
Version loadVersion(SongFile file, const PlayArgs& args) {
  Version v;
  v.file = std::move(file);
  v.song.emplace(openLibrarySong(v.file));
  v.rows = rowsOfEntries(*v.song);
  v.range = rangeOf(args, v.file, v.rows);
  return v;
}

// Hands a new version of the song from the watching thread to the rendering
// thread, which takes it at the next row.
class Handover {
 public:
  void offer(Version version) {
    std::lock_guard lock(mutex_);
    pending_ = std::make_unique<Version>(std::move(version));
  }
  std::unique_ptr<Version> take() {
    std::lock_guard lock(mutex_);
    return std::move(pending_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Version> pending_;
};

class StatusLine {
 public:
  explicit StatusLine(bool terminal) : terminal_(terminal) {}
  ~StatusLine() { clear(); }

  void show(const std::string& text) {
    if (!terminal_) return;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  // Clears the line, so that a message can take it.
  void clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool terminal_;
  bool shown_ = false;
};

std::string statusText(const SongFile& file, const BlockPlace& place, double ahead) {
  const int tenths = static_cast<int>(place.seconds * 10.0);
  char buf[160];
  std::snprintf(buf, sizeof buf, "position %s, row %d, %d:%02d.%d, rendering %.1f s ahead",
                orderEntryLabel(file, place.order).c_str(), place.row, tenths / 600,
                tenths / 10 % 60, tenths % 10, ahead);
  return buf;
}

// The rendering thread: renders the range into the queue a block at a time,
// taking a new version at a row start (at the same place in the song, as far
// as the new version has it), and with `loop` the range again from its start.
void renderInto(PlayQueue& queue, Version current, bool loop, Handover& handover) {
  int16_t block[synth::kStereoBlock];
  bool ended = false;    // the range has been played
  bool rowStart = true;  // the next block starts a row: a song starts at one
  for (;;) {
    if (ended) {
      if (!loop) break;
      // Once more from the start, as it would begin in a fresh process.
      current.song.reset();
      current.song.emplace(openLibrarySong(current.file));
      startAt(*current.song, current.range.from);
      ended = false;
      rowStart = true;
    }
    synth::lib::Position before = current.song->position();
    if (rowStart) {
      if (std::unique_ptr<Version> next = handover.take()) {
        SongPosition at{before.order, before.row};
        current.song.reset();
        current = std::move(*next);
        const int orderCount = static_cast<int>(current.rows.size());
        if (at.order < orderCount && at.row >= current.rows[at.order]) {
          at = {at.order + 1, 0};  // the row is gone: on to the next entry
        }
        if (at.order >= orderCount || !current.range.contains(at)) {
          ended = true;  // outside the part being played
          continue;
        }
        startAt(*current.song, at);
        before = current.song->position();
      }
    }
    if (current.song->read(std::span<int16_t>(block)) != synth::kBlockFrames) {
      ended = true;  // the end of the song
      continue;
    }
    if (!queue.push(block, BlockPlace{before.order, before.row, before.seconds})) return;
    // The position after the block tells whether the next one starts a row,
    // and whether it is past the range (or the song has wrapped to its
    // start).
    const synth::lib::Position after = current.song->position();
    rowStart = after.order != before.order || after.row != before.row;
    ended = after.order > current.range.to || after.seconds <= before.seconds;
  }
  queue.finishRendering();
}

struct FileStamp {
  fs::file_time_type time;
  uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
  std::error_code ec;
  FileStamp s;
  s.time = fs::last_write_time(path, ec);
  s.size = fs::file_size(path, ec);
  return s;
}

}  // namespace

int playCommand(int argc, char** argv) {
  PlayArgs args;
  CommandLine cl("play", "[OPTIONS] SONG\n[OPTIONS] --embedded",
                 "Play a song (song source or compiled stream) through the sound device while it\n"
                 "renders. SDL picks the device; SDL_AUDIODRIVER chooses a driver.");
  addPlayOptions(cl.app(), args);
  cl.app().footer(kPlayFooter);
  if (!cl.parse(argc, argv)) return kExitOk;
  const std::optional<std::string> path =
      positionalOrEmbedded(args.song, args.embedded, "SONG", "plays");
  const bool watch = args.watch;
  if (watch && !path)
    throw UsageError("--watch needs a song file; the built-in song never changes");

  FileStamp stamp;
  if (path) stamp = stampOf(*path);
  Version first = loadVersion(path ? readSongFile(*path) : embeddedSongFile(), args);
  startAt(*first.song, first.range.from);
  SongFile shown = first.file;  // names order entries on the status line

  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  // About a second queued at most; playing starts with half of it.
  constexpr int32_t kQueueBlocks = synth::kSampleRate / synth::kBlockFrames;
  PlayQueue queue(kQueueBlocks, kQueueBlocks / 2);
  Handover handover;

  std::atomic<bool> renderFailed{false};
  std::thread renderer = synth::startThread(
      [&](int) {
        try {
          renderInto(queue, std::move(first), watch, handover);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "\nsynthtool play: %s\n", e.what());
          renderFailed.store(true);
          queue.stop();
        }
      },
      0);

  std::atomic<bool> streaming{true};
  int status = kExitOk;
  std::thread streamer = synth::startThread(
      [&](int) {
        status = synth::streamOnSoundDevice("synthtool play", synth::PlayerConfig{}, queue);
        streaming.store(false);
      },
      0);

  StatusLine line(isatty(STDERR_FILENO) != 0);
  Clock::time_point lastPoll = Clock::now();
  while (streaming.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (interrupted.load()) {
      queue.stop();
      break;
    }
    BlockPlace place;
    if (queue.playing(&place)) line.show(statusText(shown, place, queue.queuedSeconds()));
    if (!watch || Clock::now() - lastPoll < std::chrono::milliseconds(250)) continue;
    lastPoll = Clock::now();
    const FileStamp now = stampOf(*path);
    if (now == stamp) continue;
    stamp = now;
    line.clear();  // the compiler's warnings come on lines of their own
    try {
      Version next = loadVersion(readSongFile(*path), args);
      line.clear();
      std::fprintf(stderr, "%s: changed; the new version plays from the next row\n", path->c_str());
      shown = next.file;
      handover.offer(std::move(next));
    } catch (const std::runtime_error& e) {  // ToolError, UsageError
      line.clear();
      std::fprintf(stderr, "%s\n%s: the version before plays on\n", e.what(), path->c_str());
    }
  }
  streamer.join();
  queue.stop();
  renderer.join();
  line.clear();
  if (interrupted.load()) return 130;
  return renderFailed.load() ? kExitFailure : status;
}

}  // namespace synthtool
