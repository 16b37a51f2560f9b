/*
 * Turns --from, --to and --tail into a span of sequencer blocks and steps the engine through it. A
 * position is an order index or an order entry's name, optionally with a row. It becomes a block
 * count by summing the rows played at each earlier order entry and multiplying by blocksPerRow.
 * resolveRenderSpan yields first, end and the tail. RenderCursor then ticks the sequencer up to
 * end, counting only the blocks after first as kept. After that it releases every note once and
 * runs tail ticks until the fixed count is reached or, for auto, until enough quiet blocks follow
 * one another or the limit is hit.
 */
#include "section.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "engine/graph/constants.h"
#include "engine/sequencer/sequencer.h"
#include "engine/sequencer/start_position.h"

namespace synthtool {

namespace {

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string orderNames(const SongFile& file) {
  std::string s;
  for (const std::string& n : file.orderNames) s += (s.empty() ? "" : " ") + n;
  return s;
}

}  // namespace

std::vector<int> playedRows(const synth::Song& song) {
  std::vector<int> rows(static_cast<size_t>(song.orderCount));
  for (int l = 0; l < song.orderCount; ++l) rows[l] = synth::rowsAt(song, l);
  return rows;
}

SongPosition parseSongPosition(const std::string& option, const std::string& text,
                               const SongFile& file, std::span<const int> rows, bool rowAllowed,
                               int searchFrom) {
  const int orderCount = static_cast<int>(rows.size());
  const std::string at = "--" + option + " " + text;
  std::string pos = text, row;
  // rfind splits at the last colon, so "verse:12" gives position "verse" and row "12".
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    if (!rowAllowed) throw UsageError(at + ": give an order position without a row");
    pos = text.substr(0, colon);
    row = text.substr(colon + 1);
  }
  SongPosition p;
  // Up to three digits are read as an index; longer digit strings and anything else are looked up
  // as names.
  if (allDigits(pos) && pos.size() < 4) {
    p.order = std::atoi(pos.c_str());
    if (p.order >= orderCount) {
      throw UsageError(at + ": the order list has positions 0.." + std::to_string(orderCount - 1));
    }
  } else {
    const auto names = file.orderNames.begin();
    // Looking from searchFrom first means a name repeated in the order list resolves, for --to, to
    // its first use at or after --from. The next line falls back to its first use anywhere.
    auto it = std::find(names + std::min<size_t>(searchFrom, file.orderNames.size()),
                        file.orderNames.end(), pos);
    if (it == file.orderNames.end()) it = std::find(names, file.orderNames.end(), pos);
    if (it == file.orderNames.end()) {
      if (file.orderNames.empty()) {
        throw UsageError(at + ": not an order position 0.." + std::to_string(orderCount - 1) +
                         " (only a song source has section names)");
      }
      throw UsageError(at + ": no order entry is called '" + pos +
                       "' (order list: " + orderNames(file) + ")");
    }
    p.order = static_cast<int>(it - file.orderNames.begin());
  }
  if (!row.empty()) {
    const int played = rows[p.order];
    // The row must be below the rows actually played at that entry; the length check keeps atoi's
    // result small.
    if (!allDigits(row) || row.size() > 3 || std::atoi(row.c_str()) >= played) {
      throw UsageError(at + ": row '" + row + "' is not one of the rows 0.." +
                       std::to_string(played - 1) + " of order entry " +
                       orderEntryLabel(file, p.order));
    }
    p.row = std::atoi(row.c_str());
  }
  return p;
}

int64_t blocksBefore(const synth::Song& song, SongPosition at) {
  int64_t rows = at.row;
  for (int l = 0; l < at.order; ++l) rows += synth::rowsAt(song, l);
  // Example: blocksPerRow 2, entries of 64 and 32 rows, position {2, 5} gives (64 + 32 + 5) * 2 =
  // 202.
  return rows * song.blocksPerRow;
}

int64_t blocksThrough(const synth::Song& song, int order) {
  // An entry ends where the next one starts, at row 0.
  return blocksBefore(song, {order + 1, 0});
}

SongPosition positionOfBlock(const synth::Song& song, int64_t block) {
  int64_t row = block / song.blocksPerRow;
  // The index wraps with modulo, so a block past the song's end maps into a repeat of the order
  // list.
  for (int l = 0;; l = (l + 1) % song.orderCount) {
    if (row < synth::rowsAt(song, l)) return {l, static_cast<int>(row)};
    row -= synth::rowsAt(song, l);
  }
}

std::string orderEntryLabel(const SongFile& file, int order) {
  if (static_cast<size_t>(order) < file.orderNames.size()) {
    return file.orderNames[order] + " (" + std::to_string(order) + ")";
  }
  return std::to_string(order);
}

Tail parseTail(const std::string& text) {
  Tail tail;
  if (text == "auto") {
    tail.kind = Tail::kAuto;
    // For auto, blocks holds the upper bound, which tick enforces alongside the quiet test.
    tail.blocks = kAutoTailLimitBlocks;
    return tail;
  }
  const double seconds = parsePositiveSeconds("tail", text);
  // Example: with 44100 Hz and 150-frame blocks, 1 s is ceil(294) = 294 blocks, and 1.001 s rounds
  // up to 295.
  const double blocks = std::ceil(seconds * synth::kSampleRate / synth::kBlockFrames);
  if (blocks > 1e9) throw UsageError("--tail " + text + " is too long");
  tail.kind = Tail::kFixed;
  tail.blocks = static_cast<int64_t>(blocks);
  return tail;
}

RenderSpan resolveRenderSpan(const SectionOptions& options, const SongFile& file,
                             const synth::Song& song, int64_t blocks) {
  RenderSpan span;
  const std::vector<int> rows = playedRows(song);
  SongPosition from;
  if (!options.from.empty()) from = parseSongPosition("from", options.from, file, rows, true);
  span.first = blocksBefore(song, from);
  if (!options.to.empty()) {
    // A length already fixes the end, so it cannot be combined with --to.
    if (blocks > 0) throw UsageError("give --to or a length (--blocks, --seconds), not both");
    const int to = parseSongPosition("to", options.to, file, rows, false, from.order).order;
    if (to < from.order) {
      throw UsageError("--to " + options.to + " comes before --from " + options.from);
    }
    span.end = blocksThrough(song, to);
  } else {
    // A length counts from first; otherwise the span runs through the last order entry.
    span.end = blocks > 0 ? span.first + blocks : blocksThrough(song, song.orderCount - 1);
  }
  if (!options.tail.empty()) {
    if (blocks > 0) throw UsageError("give --tail or a length (--blocks, --seconds), not both");
    span.tail = parseTail(options.tail);
  }
  return span;
}

RenderCursor::RenderCursor(synth::Engine& engine, int64_t first, int64_t end, Tail tail)
    : engine_(engine), first_(first), end_(end), tail_(tail) {
  // An empty span with no tail is done before any tick.
  done_ = end_ <= first_ && tail_.kind == Tail::kNone;
}

bool RenderCursor::tick() {
  if (ticked_ < end_) {
    synth::sequencerTick(engine_);
    ++ticked_;
    // Example: with first 10, ticks 1 to 10 are rendered but discarded, and the 11th is the first
    // kept.
    const bool keep = ticked_ > first_;
    if (keep) ++kept_;
    if (ticked_ == end_ && tail_.kind == Tail::kNone) done_ = true;
    return keep;
  }
  // Notes are released once, on the first tail tick only.
  if (tailTicked_ == 0) synth::releaseEveryNote(engine_);
  synth::tailTick(engine_);
  ++ticked_;
  ++kept_;
  ++tailTicked_;
  if (tail_.kind == Tail::kAuto) {
    float peak = 0.0f;
    for (float x : synth::finishedBlock(engine_)) peak = std::max(peak, std::fabs(x));
    // quiet_ counts consecutive quiet blocks, and any louder block resets it to zero.
    quiet_ = peak < kQuietLevel ? quiet_ + 1 : 0;
    if (quiet_ >= kQuietBlocks) done_ = true;
  }
  if (tailTicked_ >= tail_.blocks) done_ = true;
  return true;
}

std::string tailNote(const RenderCursor& cursor) {
  if (cursor.tailBlocks() == 0) return "";
  char buf[64];
  std::snprintf(
      buf, sizeof buf, ", with a tail of %.3f s",
      static_cast<double>(cursor.tailBlocks()) * synth::kBlockFrames / synth::kSampleRate);
  return buf;
}

}  // namespace synthtool
