// Starting a loaded song at any order position and row at once, as a tracker
// starts playing from the cursor.
#pragma once

namespace synth {

struct Sequencer;
struct Song;

// The rows order position `order` plays: its pattern's rows, and one row for
// a pattern of none.
int rowsAt(const Song& song, int order);

// Whether (order, row) is a position of the song: an order position and a row
// of the pattern played there (row 0 for a pattern of no rows).
bool isSongPosition(const Sequencer& sequencer, int order, int row);

// Makes the next block the first block of row `row` at order position
// `order`, from a fresh sequencer state: every voice released (release tails
// ring on), no held notes, the step sequencer stopped, the mix, the master's
// input and the send buses silent. What the song's lane commands and note
// cuts had set by that position when played from the start is in force: the
// selected step table and whether the track is cut. Automation follows the
// position by itself. The nodes keep their state (delay lines and reverbs
// ring on). Returns false, changing nothing, for a position not in the song.
// Call it between blocks, on the rendering thread.
bool startAtPosition(Sequencer& sequencer, int order, int row);

}  // namespace synth
