// The song clock, note events, voices and the step sequencer, driven through
// real ticks of small songs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/graph/constant_signals.h"
#include "engine/nodes/params.h"
#include "engine/render/engine.h"
#include "support/song_builder.h"
#include "support/tick_probe.h"

namespace synth {
namespace {

using testing::probeTick;
using testing::SongBuilder;
using testing::StepCell;

constexpr int32_t kInert = 544;

std::unique_ptr<Engine> load(SongBuilder& b) { return loadEngineSingleThreaded(b.stream()); }

// Advances the engine by n sequencer ticks, and the clock tests count each tick as one block; an n
// of zero or less runs nothing.
void tick(Engine& e, int n = 1) {
  for (int i = 0; i < n; ++i) sequencerTick(e);
}

// Maps a gate pointer to a name, so a failed comparison prints readable names instead of
// addresses. Gates are matched by pointer identity against the shared constant buffers, which is
// why the gate tests call initConstantSignals first.
std::string gateName(const float* gate) {
  if (gate == OneSignal) return "OneSignal";
  if (gate == ZeroSignal) return "ZeroSignal";
  if (gate == GateOnset) return "GateOnset";
  if (gate == GateRelease) return "GateRelease";
  return "not a gate signal";
}

// A song of one playing track (track 0, `columns` note columns, an inert
// output node) and a silent master (track 1).
SongBuilder playingSong(uint8_t blocksPerRow, uint8_t rowsPerBeat, uint8_t columns,
                        std::vector<uint8_t> laneKeys = {}) {
  // Track 0 gets the requested note columns and lane keys, and track 1 gets a single column and
  // becomes the master. Each track receives one kInert node, which becomes node 0 of its graph, so
  // any node added later in a test starts at index 1.
  SongBuilder b(blocksPerRow, rowsPerBeat);
  b.addTrack(columns, std::move(laneKeys));
  b.addTrack(1);
  b.master(1);
  b.addNode(0, kInert);
  b.addNode(1, kInert);
  return b;
}

// ---------------------------------------------------------------------------
// Clock

TEST(SequencerClock, TempoIsTruncatedOnTheLoadingThread) {
  struct Case {
    uint8_t blocksPerRow, rowsPerBeat;
    int32_t bpm;
  };
  // Each expected tempo is 17640 / (blocksPerRow * rowsPerBeat), cut toward zero. For example,
  // 17640 / (53 * 4) = 83.2 gives 83, 17640 / (6 * 4) = 735 exactly, and 255 * 255 = 65025 blocks
  // per beat gives 0. The 5/4 row fixes the loader's own rounding, not the exact quotient.
  const Case cases[] = {
      {53, 4, 83},   // 83.2075...
      {53, 3, 110},  // 110.94...
      {6, 4, 735},   // exact
      {1, 1, 17640},
      {5, 4, 881},  // 882 exactly in real numbers; 881.99... when rounding toward zero
      {255, 255, 0},
  };
  for (const Case& c : cases) {
    SongBuilder b = playingSong(c.blocksPerRow, c.rowsPerBeat, 1);
    b.rows(0, 1);
    const auto e = load(b);
    EXPECT_EQ(e->song->tracks[0].bpm, c.bpm) << int(c.blocksPerRow) << "/" << int(c.rowsPerBeat);
    // The master track must carry the same tempo as the playing track.
    EXPECT_EQ(e->song->tracks[1].bpm, c.bpm);
  }
}

TEST(SequencerClock, PositionAdvancesByBlocksRowsAndOrderEntries) {
  struct Position {
    int ticks, order, row, block;
  };
  struct Case {
    const char* what;
    uint8_t blocksPerRow;
    std::vector<uint8_t> order;
    std::vector<int> rows;
    std::vector<Position> expected;
  };
  // Positions are checked after a running count of ticks. Pattern 0 takes 2 rows x 2 blocks = 4
  // ticks. Empty pattern 1 still costs one row of 2 ticks, and pattern 2 takes 2, so the order
  // wraps to entry 0 at tick 8. In the second case each pattern is 64 x 53 = 3392 ticks, so the
  // wrap comes at 6784.
  const Case cases[] = {
      {"short patterns, an empty one, and the wrap",
       2,
       {0, 1, 2},
       {2, 0, 1},
       {{0, 0, 0, 0},
        {1, 0, 0, 1},
        {2, 0, 1, 0},
        {3, 0, 1, 1},
        {4, 1, 0, 0},  // pattern 1 is empty
        {5, 1, 0, 1},
        {6, 2, 0, 0},  // ...and is left after its first row
        {7, 2, 0, 1},
        {8, 0, 0, 0}}},
      {"64 rows of 53 blocks",
       53,
       {0, 1},
       {64, 64},
       {{53, 0, 1, 0}, {3391, 0, 63, 52}, {3392, 1, 0, 0}, {6783, 1, 63, 52}, {6784, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SongBuilder b = playingSong(c.blocksPerRow, 4, 1);
    b.order(c.order);
    for (size_t p = 0; p < c.rows.size(); ++p) b.rows(static_cast<int>(p), c.rows[p]);
    const auto e = load(b);
    // done holds the ticks already run, so each expected entry only adds the difference. The
    // position read after n ticks is the block the next tick will play: tick 1 plays row 0, block
    // 0, and leaves blockInRow at 1.
    int done = 0;
    for (const Position& p : c.expected) {
      tick(*e, p.ticks - done);
      done = p.ticks;
      EXPECT_EQ(e->seq.orderPosition, p.order) << c.what << " after " << p.ticks;
      EXPECT_EQ(e->seq.row, p.row) << c.what << " after " << p.ticks;
      EXPECT_EQ(e->seq.blockInRow, p.block) << c.what << " after " << p.ticks;
    }
  }
}

TEST(SequencerClock, RowEventsSoundFromTheFirstBlockOfTheirRow) {
  SongBuilder b = playingSong(53, 4, 1);
  // Column 0 gets note 58 on row 0 and note 70 on row 1. The frequency checks show 58 sounding at
  // 440 Hz and 70 one octave higher at 880 Hz.
  b.rows(0, 4).note(0, 0, 0, 0, 58).note(0, 0, 0, 1, 70);
  const auto e = load(b);
  const Track& t = e->song->tracks[0];

  tick(*e);  // tick 1 plays row 0
  EXPECT_TRUE(t.voiceActive[0]);
  EXPECT_EQ(t.noteFrequency[0], 440.0f);
  EXPECT_EQ(t.noteVelocity[0], 127);
  // noteAge grows by 150 for each rendered block, and a pattern note-on resets it before that
  // tick's block is rendered.
  EXPECT_EQ(t.noteAge[0], 150);  // reset by the note-on, then one block rendered
  EXPECT_EQ(t.noteAge[5], 150);  // unused voices age too

  tick(*e, 52);  // tick 53, the last block of row 0
  EXPECT_EQ(t.noteFrequency[0], 440.0f);
  EXPECT_FALSE(t.voiceActive[0]);  // released early: row 1 has an event in this column
  // The age counts all 53 blocks since the note-on: 53 x 150 = 7950.
  EXPECT_EQ(t.noteAge[0], 53 * 150);

  tick(*e);  // tick 54 plays row 1
  EXPECT_TRUE(t.voiceActive[0]);
  EXPECT_EQ(t.noteFrequency[0], 880.0f);
  EXPECT_EQ(t.noteAge[0], 150);
}

// ---------------------------------------------------------------------------
// Gates as the nodes see them

TEST(VoiceGate, FlagsSelectTheGateSignal) {
  struct Case {
    bool active, fell, rose;
    const float* gate;
  };
  initConstantSignals();
  // Read as a table, voiceActive picks the side and only one other flag counts. When the voice is
  // active, gateFell chooses GateOnset over OneSignal and gateRose is ignored. When it is
  // inactive, gateRose chooses GateRelease over ZeroSignal and gateFell is ignored.
  const Case cases[] = {
      {true, false, false, OneSignal},   {true, false, true, OneSignal},
      {true, true, false, GateOnset},    {true, true, true, GateOnset},
      {false, false, false, ZeroSignal}, {false, true, false, ZeroSignal},
      {false, false, true, GateRelease}, {false, true, true, GateRelease},
  };
  for (const Case& c : cases) {
    // A fresh default Track for each case keeps flags from leaking between cases; only voice 3 is
    // set and queried.
    Track track;
    track.voiceActive[3] = c.active;
    track.gateFell[3] = c.fell;
    track.gateRose[3] = c.rose;
    EXPECT_EQ(gateName(buildVoiceContext(track, 3).gateSignal), gateName(c.gate))
        << c.active << c.fell << c.rose;
  }
}

TEST(VoiceGate, NoteSequencesGiveTheGateTable) {
  struct Case {
    const char* what;
    std::function<void(SongBuilder&)> song;
    std::vector<const float*> gates;  // voice 0 of track 0, blocks 1, 2, ...
  };
  initConstantSignals();
  const float* on = OneSignal;
  const float* off = ZeroSignal;
  const float* onset = GateOnset;
  const float* release = GateRelease;
  // Step songs: one row per block, one step per block, a table of one column.
  auto stepSong = [](SongBuilder& b, std::vector<std::pair<int, uint8_t>> notes) {
    // Column 0's lane has key 255, passed as laneKeys by playingSong. A kLaneStepCommand point of
    // value 0 on row 0 selects table 0.
    b.rows(0, 8).lane(0, 0, 0, 0, kLaneStepCommand, 0);
    for (auto [row, n] : notes) b.note(0, 0, 0, row, n);
    // One step, one column, 4 steps per beat. With one block per row and 4 rows per beat, a step
    // falls due on every block.
    const int s = b.addStepTable(1, 1, 4);
    b.step(s, 0, 0, StepCell{});
  };
  const Case cases[] = {
      {"pattern note on a free voice, held, then off",
       [](SongBuilder& b) { b.rows(0, 8).note(0, 0, 0, 0, 58).note(0, 0, 0, 2, 97); },
       {onset, on, off, off}},
      {"pattern note on a held voice",
       [](SongBuilder& b) { b.rows(0, 8).note(0, 0, 0, 0, 58).note(0, 0, 0, 2, 60); },
       {onset, on, onset, on}},
      {"step note on a free voice, then on the held voice",
       [&](SongBuilder& b) {
         stepSong(b, {{0, 58}});
       },
       {off, on, onset, onset}},
      {"step note, then a note off in the next block",
       [&](SongBuilder& b) {
         stepSong(b, {{0, 58}, {1, 97}});
       },
       {off, release, off, off}},
  };
  // Each case builds a one-block-per-row song, so every probeTick is one block and one row.
  // probeTick runs a tick and returns per-track state, from which voice 0's gate for that block is
  // taken.
  for (const Case& c : cases) {
    SongBuilder b = playingSong(1, 4, 1, {255});
    c.song(b);
    const auto e = load(b);
    std::vector<std::string> got, want;
    for (const float* g : c.gates) {
      got.push_back(gateName(buildVoiceContext(probeTick(*e)[0], 0).gateSignal));
      want.push_back(gateName(g));
    }
    // The whole sequence is compared at once, so a failure shows every block's gate next to the
    // expected one.
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(VoiceContext, FrequenciesOfVoicesBeyondTheCountAreZero) {
  initConstantSignals();
  // The counts run from no voices, through partial counts, up to sixteen. Every frequency at or
  // beyond voiceCount must read 0, while the ages are passed through untouched.
  for (int count : {0, 1, 3, 8, 16}) {
    Track track;
    track.voiceCount = count;
    for (int v = 0; v < kMaxVoices; ++v) {
      // Distinct values for each entry (100 + v, 7 * v) let a shifted or misplaced copy show up as
      // a mismatch.
      track.noteFrequency[v] = 100.0f + static_cast<float>(v);
      track.noteAge[v] = 7 * v;
    }
    const VoiceContext ctx = buildVoiceContext(track, 0);
    for (int v = 0; v < kMaxVoices; ++v) {
      EXPECT_EQ(ctx.noteFrequency[v], v < count ? 100.0f + static_cast<float>(v) : 0.0f)
          << count << " voices, entry " << v;
      EXPECT_EQ(ctx.noteAge[v], 7 * v);  // all sixteen ages are passed
    }
  }
}

// ---------------------------------------------------------------------------
// Cut

TEST(TrackCut, SilencesTheTrackUntilANoteOrALaneCell) {
  struct Case {
    const char* what;
    std::function<void(SongBuilder&)> row2;
    bool cutAfterRow2;
  };
  // Row 1 holds the cut in column 0. Each case puts something else on row 2 and states whether the
  // track stays cut after that row is played.
  const Case cases[] = {
      {"an empty row keeps the cut", [](SongBuilder&) {}, true},
      {"a note off keeps the cut", [](SongBuilder& b) { b.note(0, 0, 0, 2, 97); }, true},
      {"a note clears it", [](SongBuilder& b) { b.note(0, 0, 0, 2, 62); }, false},
      {"an automation point clears it", [](SongBuilder& b) { b.lane(0, 0, 0, 2, 1, 9); }, false},
      {"a table command clears it",
       [](SongBuilder& b) { b.lane(0, 0, 0, 2, kLaneStepCommand, 255); }, false},
  };
  for (const Case& c : cases) {
    SongBuilder b = playingSong(1, 4, 2, {255});
    // Voices 0 and 1 start on row 0 with notes 58 and 60. Column 0 then gets kNoteCut on row 1,
    // which is also why voice 0 is released at the end of row 0.
    b.rows(0, 8).note(0, 0, 0, 0, 58).note(0, 0, 1, 0, 60).note(0, 0, 0, 1, kNoteCut);
    c.row2(b);
    const auto e = load(b);
    Track& t = e->song->tracks[0];
    // Filling the output node's buffer by hand gives each voice a known contribution of 0.5, so
    // trackOutput shows how many voices were summed. The 1.0 expected after the first tick shows
    // the node leaves the buffer as set.
    for (float& x : t.graph.nodes[0]->output) x = 0.5f;

    tick(*e);
    EXPECT_EQ(t.trackOutput[0], 1.0f) << c.what;  // two voices of 0.5
    EXPECT_EQ(t.graph.evalStamp, 2);
    EXPECT_FALSE(t.voiceActive[0]);  // released early: the cut is an event in column 0

    tick(*e);
    EXPECT_TRUE(t.trackCut) << c.what;
    EXPECT_EQ(t.trackOutput[0], 0.0f) << c.what;
    EXPECT_EQ(t.trackOutput[299], 0.0f) << c.what;
    // evalStamp staying at 2 shows that the cut skips graph evaluation entirely, besides zeroing
    // all samples of the track output.
    EXPECT_EQ(t.graph.evalStamp, 2) << c.what;  // nothing evaluated
    EXPECT_TRUE(t.voiceActive[1]);              // the cut does not touch voices

    tick(*e);
    // Notes, automation points and table commands each clear the cut on the row where they appear.
    // An empty row or a note off leaves it in place.
    EXPECT_EQ(t.trackCut, c.cutAfterRow2) << c.what;
    EXPECT_EQ(t.trackOutput[0], c.cutAfterRow2 ? 0.0f : 1.0f) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Step sequencer

// A song whose track 0 has step tables with the given steps per beat.
std::unique_ptr<Engine> stepEngine(std::vector<uint8_t> stepsPerBeat) {
  // 53 blocks per row and 4 rows per beat give 212 blocks per beat, so a table's step period is
  // 212 divided by its steps per beat.
  SongBuilder b = playingSong(53, 4, 1);
  b.rows(0, 64);
  for (uint8_t spb : stepsPerBeat) b.addStepTable(4, 1, spb);
  return load(b);
}

TEST(StepClock, StepsFallDueOncePerPeriod) {
  struct Case {
    uint8_t stepsPerBeat;
    float period;
    std::vector<int> gaps;  // between due blocks, repeating
  };
  // The periods are 212 / steps per beat. For example, 212 / 8 = 26.5, so steps fall due at gaps
  // of 26 and 27 blocks in turn, averaging the fractional period.
  const Case cases[] = {
      {4, 53.0f, {53}},
      {8, 26.5f, {26, 27}},
      {2, 106.0f, {106}},
      {1, 212.0f, {212}},
  };
  for (const Case& c : cases) {
    auto e = stepEngine({c.stepsPerBeat});
    Track& t = e->song->tracks[0];
    t.stepTableIndex = 0;
    t.stepActive = true;
    std::vector<int> due;
    // advanceStepClock is called directly, without ticking the engine, and returns how many steps
    // fall due on this call. 1000 calls give at least four steps even at 212 blocks per step.
    for (int call = 1; call <= 1000; ++call) {
      const int count = advanceStepClock(*e->song, t);
      ASSERT_LE(count, 1);
      if (count == 1) due.push_back(call);
    }
    EXPECT_EQ(t.stepPeriod, c.period);
    ASSERT_GE(due.size(), 4u) << int(c.stepsPerBeat);
    EXPECT_EQ(due[0], 1) << "the first step falls due at once";
    // The gaps may start with either entry of the cycle.
    size_t phase = due[1] - due[0] == c.gaps[0] ? 0 : 1;
    for (size_t i = 1; i < due.size(); ++i, ++phase) {
      EXPECT_EQ(due[i] - due[i - 1], c.gaps[phase % c.gaps.size()])
          << int(c.stepsPerBeat) << " steps per beat, step " << i;
    }
  }
}

TEST(StepClock, ShorterStepRestartsThePhaseAndIdleClockDoesNotRun) {
  auto e = stepEngine({1, 4});
  Track& t = e->song->tracks[0];
  t.stepTableIndex = 0;  // 212 blocks per step
  t.stepActive = true;
  // The phase falls by one with each call, so after 60 calls at a 212-block period it lies beyond
  // -53.
  for (int i = 0; i < 60; ++i) advanceStepClock(*e->song, t);
  ASSERT_LT(t.stepPhase, -53.0f);
  t.stepTableIndex = 1;  // 53 blocks per step: the phase is beyond a whole step
  // Under the 53-block period the accumulated phase already exceeds one step. The call yields
  // exactly one step and restarts the phase at -52, one block into a fresh step, rather than
  // counting the extra blocks as further steps.
  EXPECT_EQ(advanceStepClock(*e->song, t), 1);
  EXPECT_EQ(t.stepPhase, -52.0f);

  t.stepActive = false;
  // An inactive clock neither steps nor moves its phase, and a track with no table selected (index
  // -1) also yields nothing.
  EXPECT_EQ(advanceStepClock(*e->song, t), 0);
  EXPECT_EQ(t.stepPhase, -52.0f);
  t.stepTableIndex = -1;
  t.stepActive = true;
  EXPECT_EQ(advanceStepClock(*e->song, t), 0);
}

TEST(StepClock, TableWithoutStepsPerBeatNeverSteps) {
  // A table whose steps-per-beat byte is 0 has an infinite step; the clock
  // must stay still rather than turn its phase into NaN.
  auto e = stepEngine({0});
  Track& t = e->song->tracks[0];
  t.stepTableIndex = 0;
  t.stepActive = true;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(advanceStepClock(*e->song, t), 0);
    EXPECT_EQ(t.stepPhase, 0.0f);
  }
}

TEST(StepSequencer, StepsOfPeriod53FollowTheNoteThenEvery53rdTick) {
  SongBuilder b = playingSong(53, 4, 1, {255});
  b.rows(0, 64).lane(0, 0, 0, 0, kLaneStepCommand, 0).note(0, 0, 0, 0, 58);
  const int s = b.addStepTable(4, 1, 4);
  for (int step = 0; step < 4; ++step) {
    // Step k plays slot 0 shifted up k semitones, so the four steps sound notes 58, 59, 60 and 61
    // from the single held note.
    b.step(s, 0, step, StepCell{.slot = 0, .semitone = static_cast<int8_t>(step), .velocity = 7});
  }
  const auto e = load(b);
  const Track& t = e->song->tracks[0];
  std::vector<int> started;
  std::vector<float> frequencies;
  for (int n = 1; n <= 200; ++n) {
    tick(*e);
    // A step note-on happens after the tick's block is rendered, so noteAge reads 0 only on ticks
    // where a step started. A pattern note-on would read 150, as in RowEvents.
    if (t.noteAge[0] == 0) {  // a note-on in this tick's step pass
      started.push_back(n);
      frequencies.push_back(t.noteFrequency[0]);
    }
  }
  // Step 0 starts on tick 1 together with the row's note, and each later step follows 53 ticks
  // after the one before.
  EXPECT_EQ(started, (std::vector<int>{1, 54, 107, 160}));
  EXPECT_EQ(frequencies, (std::vector<float>{noteFrequencyHz(58), noteFrequencyHz(59),
                                             noteFrequencyHz(60), noteFrequencyHz(61)}));
}

TEST(StepSequencer, StepVelocityIsSeventhsOfTheColumnVelocity) {
  SongBuilder b = playingSong(1, 4, 1, {255});
  b.rows(0, 8).lane(0, 0, 0, 0, kLaneStepCommand, 0).note(0, 0, 0, 0, 58);
  const int s = b.addStepTable(1, 8, 4);
  // Table column c drives voice c, as the checks index noteVelocity by column. Column c's step has
  // velocity 7 - c.
  for (int c = 0; c < 8; ++c) b.step(s, c, 0, StepCell{.velocity = static_cast<int8_t>(7 - c)});
  const auto e = load(b);
  tick(*e);
  const Track& t = e->song->tracks[0];
  // Each entry is the column velocity 127 times the step velocity, divided by 7 and cut toward
  // zero. For example, 6 gives 108.86, so 108; 5 gives 90.7, so 90; 0 gives 0.
  const uint8_t expected[8] = {127, 108, 90, 72, 54, 36, 18, 0};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(t.noteVelocity[c], expected[c]) << "column " << c;
}

TEST(StepSequencer, VelocityModulatesTheVoicesParameters) {
  SongBuilder b = playingSong(1, 4, 1, {255});
  Node* smoother = b.addNode(0, kSmoother);  // not connected: velocity reaches every node
  SongBuilder::setModulation(smoother, 0, kVelocityKey, 0, 65535);
  b.rows(0, 8).lane(0, 0, 0, 0, kLaneStepCommand, 0).note(0, 0, 0, 0, 58);
  const int s = b.addStepTable(1, 1, 4);
  b.step(s, 0, 0, StepCell{.velocity = 6});
  const auto e = load(b);
  // Node 1 is the smoother, because playingSong's kInert node is node 0.
  const Node& node = *e->song->tracks[0].graph.nodes[1];

  tick(*e);  // the step starts in this tick's step pass
  EXPECT_EQ(node.params[kSmootherSmoothing].value, 0.0f);  // the voice had velocity 0 until now
  // Velocity reaches the parameter one tick late. The first tick's step pass sets velocity 108
  // after the block is rendered, and the second tick renders with it.
  tick(*e);
  const float m = 0.8503937f;  // f(108 / 127)
  ASSERT_EQ(static_cast<float>(108.0 / 127.0), m);
  // The modulation maps velocity / 127 straight onto the 0..65535 range set above: 65535 x
  // 0.8503937.
  EXPECT_EQ(node.params[kSmootherSmoothing].value,
            static_cast<float>(65535.0 * static_cast<double>(m)));
}

TEST(StepSequencer, TableCommandRestartsTheStepPosition) {
  struct Case {
    uint8_t kind, value;
    int32_t table;     // selection after the row's events
    int32_t position;  // step position after the row's events
  };
  // Read as a table, a command's value selects that table index (3 gives 3, and 32 gives 32
  // although the song has four tables), 255 clears the selection to -1, and 40 keeps table 0.
  // Every command restarts the position at 0. A kind-2 lane point leaves both the selection and
  // the position unchanged.
  const Case cases[] = {
      {kLaneStepCommand, 3, 3, 0},   {kLaneStepCommand, 255, -1, 0},
      {kLaneStepCommand, 40, 0, 0},                 // unchanged selection, restarted position
      {kLaneStepCommand, 32, 32, 0}, {2, 3, 0, 3},  // an automation point is no command
  };
  for (const Case& c : cases) {
    SongBuilder b = playingSong(1, 4, 1, {255});
    b.rows(0, 8).lane(0, 0, 0, 0, kLaneStepCommand, 0).note(0, 0, 0, 0, 58);
    b.lane(0, 0, 0, 3, c.kind, c.value);
    // Four tables of 8 steps with 4 steps per beat make a step fall due every block, so three
    // ticks bring the position to 3 before row 3 is read.
    for (int s = 0; s < 4; ++s) b.addStepTable(8, 1, 4);
    const auto e = load(b);
    tick(*e, 3);
    ASSERT_EQ(e->song->tracks[0].stepPosition, 3);
    const Track seen = probeTick(*e)[0];
    EXPECT_EQ(seen.stepTableIndex, c.table) << int(c.kind) << "/" << int(c.value);
    EXPECT_EQ(seen.stepPosition, c.position) << int(c.kind) << "/" << int(c.value);
  }
}

TEST(StepSequencer, SlotsStepsAndTablesTheSongDoesNotHavePlayNothing) {
  // Column 0 plays the case's slot, column 1 slot 0 of the same table.
  struct Case {
    const char* what;
    uint8_t selected;  // table command value; the song has one table
    uint8_t stepCount;
    int8_t slot;
    int voices;  // voices the track renders
    bool column1Plays;
  };
  // voices is the track's voiceCount. It is two whenever the selected table exists, even one
  // without steps, and 0 when the command names a table index the song lacks.
  const Case cases[] = {
      {"slot 12", 0, 4, 12, 2, true},      {"slot -1", 0, 4, -1, 2, true},
      {"slot 127", 0, 4, 127, 2, true},    {"a table without steps", 0, 0, 0, 2, false},
      {"table 5 of 1", 5, 4, 0, 0, false}, {"table 32", 32, 4, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongBuilder b = playingSong(1, 4, 2, {255});
    // The held note 58 is the only entry in heldNotes. Slot 0 names it, so column 1 sounds note
    // 58, while slots 12, -1 and 127 find nothing and column 0 stays silent.
    b.rows(0, 8).lane(0, 0, 0, 0, kLaneStepCommand, c.selected).note(0, 0, 0, 0, 58);
    const int s = b.addStepTable(c.stepCount, 2, 4);
    for (int step = 0; step < c.stepCount; ++step) {
      b.step(s, 0, step, StepCell{.slot = c.slot}).step(s, 1, step, StepCell{.slot = 0});
    }
    const auto e = load(b);
    const Track& t = e->song->tracks[0];
    for (int n = 0; n < 12; ++n) {
      tick(*e);
      // Voice 0 must stay silent on every one of the 12 ticks, not just at the end.
      ASSERT_FALSE(t.voiceActive[0]) << "tick " << n;
      ASSERT_EQ(t.voiceCount, c.voices);
    }
    EXPECT_EQ(t.voiceActive[1], c.column1Plays);
    if (c.column1Plays) {
      EXPECT_EQ(t.noteFrequency[1], noteFrequencyHz(58));
    }
  }
}

TEST(StepSequencer, PatternNotesWithATableSelectedFeedTheStepsAndNoteOffStopsThem) {
  SongBuilder b = playingSong(53, 4, 2, {255});
  b.rows(0, 8).lane(0, 0, 0, 0, kLaneStepCommand, 0).note(0, 0, 1, 0, 64);
  b.note(0, 0, 0, 1, kNoteOff);
  const int s = b.addStepTable(2, 2, 4);
  // Column 1's step 0 has semitone -127, which the checks show as a rest rather than a transposed
  // note.
  b.step(s, 0, 0, StepCell{.slot = 0}).step(s, 1, 0, StepCell{.slot = 0, .semitone = -127});
  b.step(s, 0, 1, StepCell{.slot = 0}).step(s, 1, 1, StepCell{.slot = 0});
  const auto e = load(b);
  const Track& t = e->song->tracks[0];

  const Track seen = probeTick(*e)[0];
  EXPECT_FALSE(seen.voiceActive[1]) << "the pattern note does not sound itself";
  // The pattern note from column 1 is stored as held entry 0, not at its column index. Entry 1
  // reads 255 because nothing else is held.
  EXPECT_EQ(seen.heldNotes[0], 64);
  EXPECT_EQ(seen.heldNotes[1], 255);
  EXPECT_TRUE(seen.stepActive);
  // Step 0 starts in the same tick's step pass and sounds from the next block.
  EXPECT_TRUE(t.voiceActive[0]);
  EXPECT_EQ(t.noteFrequency[0], noteFrequencyHz(64));
  EXPECT_FALSE(t.voiceActive[1]) << "column 1 rests on step 0";

  // Tick 54 is the first block of row 1, which is also when step 1 falls due at a 53-block period.
  // The note off in that row's events stops the sequencer before the step pass, so step 1 never
  // sounds.
  tick(*e, 53);  // row 1: a note off in column 0 stops the sequencer
  EXPECT_FALSE(t.stepActive);
  EXPECT_FALSE(t.voiceActive[0]);
  tick(*e, 60);
  EXPECT_FALSE(t.voiceActive[0]);
  EXPECT_FALSE(t.voiceActive[1]) << "step 1 never came";
}

// ---------------------------------------------------------------------------
// Automation applied by the clock

TEST(SequencerAutomation, LanesModulateTheirKeyEveryBlock) {
  // Column 0's lane carries key 5 and column 1's lane key 255.
  SongBuilder b = playingSong(4, 4, 1, {5, 255});
  Node* smoother = b.addNode(0, kSmoother);
  SongBuilder::setModulation(smoother, 0, 5, 0, 255);
  Node* other = b.addNode(0, kSmoother);
  SongBuilder::setModulation(other, 0, 6, 0, 255);
  // Node 2 gets a raw value of 77 and modulation on key 6 only, so it must hold 77 while key 5
  // moves.
  SongBuilder::setRaw(other, 0, 77);
  b.rows(0, 4).lane(0, 0, 0, 1, 2, 255).lane(0, 0, 1, 2, 2, 128);
  const auto e = load(b);
  const NodeGraph& g = e->song->tracks[0].graph;
  // Row 1 has a kind-2 point of 255 on the key-5 lane and nothing comes before it. The value ramps
  // from 0 across row 0's four blocks in steps of 255 / 4 = 63.75, reaches 255 on row 1's first
  // block (tick 5), and then holds.
  const float expected[] = {0.0f, 63.75f, 127.5f, 191.25f, 255.0f, 255.0f};
  for (float value : expected) {
    tick(*e);
    EXPECT_NEAR(g.nodes[1]->params[kSmootherSmoothing].value, value, 1e-3);
    EXPECT_EQ(g.nodes[2]->params[kSmootherSmoothing].value, 77.0f);  // key 6 has no lane
  }
}

}  // namespace
}  // namespace synth
