// The song compiler: errors and warnings name the place (file, line, column,
// field), the value and what is allowed; a valid source gives the stream the
// loader reads back as written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/nodes/params.h"
#include "engine/song/song.h"
#include "tools/songsource/song_source.h"

namespace synth {
namespace {

using songsource::compileSong;
using songsource::Diagnostic;
using songsource::Severity;
using songsource::SourceError;

// A small song that compiles without warnings. Each case below changes a
// few lines of it.
const char* const kBaseSong = R"(song:
  blocksPerRow: 53
  rowsPerBeat: 4
  master: mix
order: [a, b]
tracks:
  - name: lead
    volume: 200
    noteColumns: 2
    lanes: [3, none]
    instrument:
      - name: out
        type: StereoOut
        inputs: {0: cut, 1: cut}
      - name: osc
        type: Oscillator
        params: {waveform: 2}
      - name: cut
        type: Filter
        params:
          cutoff: {value: 2000, key: 3, low: 100, high: 8000}
          resonance: 20
        inputs: {0: osc}
  - name: mix
    noteColumns: 1
    instrument:
      - name: out
        type: StereoOut
        inputs: {0: verb, 1: verb}
      - name: verb
        type: Reverb
        params: {level: 8, roomSeconds: 40, mix: 20}
stepTables:
  - name: arp
    stepsPerBeat: 4
    steps: 2
    columns: 2
    cells:
      - 0/0/0/7  1/0/0/7
      - 0/+12/0/6  rest
patterns:
  - name: a
    rows: 4
    tracks:
      lead:
        - C-4 ... L:10 T:arp
        - ... ... . .
        - E-4 G-4 . .
        - === === S:200 .
  - name: b
    rows: 2
)";

// `count` copies of `line` with {i} replaced by the copy's number.
std::string repeated(const std::string& line, int count) {
  // Each copy is appended in turn, and only the first "{i}" in a copy is replaced. For example,
  // repeated("  - {name: t{i}}\n", 2) gives "  - {name: t0}\n  - {name: t1}\n". A line with no
  // "{i}", such as "a, ", is copied unchanged.
  std::string s;
  for (int i = 0; i < count; ++i) {
    std::string l = line;
    if (const size_t at = l.find("{i}"); at != std::string::npos)
      l.replace(at, 3, std::to_string(i));
    s += l;
  }
  return s;
}

// A literal text substitution on the base song. It is not a pattern, and it replaces only the
// first match.
struct Edit {
  std::string from, to;
};

// Edits apply in order, each to the text left by the ones before, so a later edit can match text
// an earlier one inserted. An edit whose `from` is missing records a test failure but is skipped,
// and the remaining edits still apply.
std::string edited(const std::vector<Edit>& edits) {
  std::string text = kBaseSong;
  for (const Edit& e : edits) {
    const size_t at = text.find(e.from);
    EXPECT_NE(at, std::string::npos) << "base song has no '" << e.from << "'";
    // Only the first occurrence is replaced. `from` strings therefore include enough context (a
    // trailing newline, a neighbouring key) to hit the intended line.
    if (at != std::string::npos) text.replace(at, e.from.size(), e.to);
  }
  return text;
}

// 1-based line and column of the only occurrence of `marker` in `text`.
std::pair<int, int> placeOf(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << "no '" << marker << "' in the edited song";
  // Uniqueness is why markers such as "-1}", "out}" or "9\n" carry extra characters: the bare
  // value also appears elsewhere in the song.
  EXPECT_EQ(text.find(marker, at + 1), std::string::npos) << "'" << marker << "' is not unique";
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return {line, static_cast<int>(at - lineStart) + 1};
}

// One source variant and the single diagnostic it must produce. `name` labels failures through
// SCOPED_TRACE.
struct Case {
  const char* name;
  std::vector<Edit> edits;
  std::string at;                 // text found (once) where the diagnostic must point
  std::string field;              // the diagnostic's field
  std::vector<std::string> says;  // fragments of the message: value, allowed range
};

// The expected position is computed from the edited text, not from the base song, so edits that
// add or remove lines move it correctly. The message is checked only for fragments, so the wording
// around the value and the range may change freely.
void expectDiagnostic(const Diagnostic& d, const Case& c, const std::string& text, Severity sev) {
  const auto [line, column] = placeOf(text, c.at);
  EXPECT_EQ(d.severity, sev);
  EXPECT_EQ(d.file, "song.yaml");
  EXPECT_EQ(d.line, line) << d.text();
  EXPECT_EQ(d.column, column) << d.text();
  EXPECT_EQ(d.field, c.field) << d.text();
  for (const std::string& s : c.says)
    EXPECT_NE(d.message.find(s), std::string::npos) << "'" << s << "' not in: " << d.text();
  // rfind with start position 0 can match only at index 0, so this holds exactly when text()
  // begins with "song.yaml:line:column: ".
  EXPECT_EQ(
      d.text().rfind("song.yaml:" + std::to_string(line) + ":" + std::to_string(column) + ": ", 0),
      0u)
      << d.text();
}

TEST(SongCompile, BaseSongCompilesCleanlyAndLoadsAsWritten) {
  const auto result = compileSong(kBaseSong, "song.yaml");
  // gtest evaluates the streamed message only when the expectation fails, so front() is reached
  // only when there is at least one warning.
  EXPECT_TRUE(result.warnings.empty()) << result.warnings.front().text();
  auto song = std::make_unique<Song>();
  loadSongModel(*song, result.stream);
  EXPECT_EQ(song->blocksPerRow, 53);
  // Tracks are numbered in source order: lead is 0 and mix is 1, so "master: mix" loads as 1.
  EXPECT_EQ(song->masterTrack, 1);
  ASSERT_EQ(song->patternCount, 2);
  EXPECT_EQ(song->patterns[0].rowCount, 4);
  const Track& lead = song->tracks[0];
  EXPECT_EQ(lead.volumeByte, 200);
  // "lanes: [3, none]" stores each key as a byte, with "none" becoming 255.
  EXPECT_EQ(lead.laneKeys[0], 3);
  EXPECT_EQ(lead.laneKeys[1], 255);
  // Notes: C-4 is 49 (A-4 = 58), note off 97.
  EXPECT_EQ(song->patterns[0].noteCells[0][0][0], 49);
  // Column 1, row 2 holds G-4. It is seven semitones above C-4, so 49 + 7 = 56.
  EXPECT_EQ(song->patterns[0].noteCells[0][1][2], 56);
  EXPECT_EQ(song->patterns[0].noteCells[0][1][3], kNoteOff);
  // The L: command in row 0 fills lane 0, and the T: command fills lane 1.
  EXPECT_EQ(song->patterns[0].laneKind[0][0][0], 2);  // L: linear
  EXPECT_EQ(song->patterns[0].laneValue[0][0][0], 10);
  EXPECT_EQ(song->patterns[0].laneKind[0][1][0], kLaneStepCommand);
  // The value of a step command is the index of the table in stepTables. 'arp' is the only table,
  // so it is 0.
  EXPECT_EQ(song->patterns[0].laneValue[0][1][0], 0);  // table 'arp'
  // Filter cutoff: stored 2000 with its modulation bounds.
  const Node& cut = *lead.graph.nodes[2];
  EXPECT_EQ(cut.params[kFilterCutoff].raw, 2000u);
  EXPECT_EQ(cut.params[kFilterCutoff].modKey, 3);
  EXPECT_EQ(cut.params[kFilterCutoff].modLow, 100);
  EXPECT_EQ(cut.params[kFilterCutoff].modHigh, 8000);
  EXPECT_EQ(cut.inputBytes[0], 1);                   // osc
  EXPECT_EQ(lead.graph.nodes[0]->inputBytes[1], 2);  // cut
  // Step table fields are indexed [column][step], and a cell a/b/c/d reads as
  // slot/semitone/octave/velocity. Column 0, step 1 is "0/+12/0/6", so its semitone is 12.
  const StepTable& arp = song->stepTables[0];
  EXPECT_EQ(arp.semitone[0][1], 12);
  EXPECT_EQ(arp.semitone[1][1], -127);  // rest
}

// The expectations show a stored raw value to be the written value minus the parameter's lowest
// value. attackCurve 0 in -16..16 is stored as 16, and threshold 0 in -60..0 as 60. An omitted
// releaseMs takes its lowest value, 1, and so is stored as 0.
TEST(SongCompile, OmittedParametersTakeZeroOrTheirLowestValue) {
  // The new nodes are inserted right after osc and before cut, which makes env node 2 and comp
  // node 3.
  const auto result = compileSong(edited({{"params: {waveform: 2}",
                                           "params: {waveform: 2}\n"
                                           "      - name: env\n"
                                           "        type: Envelope\n"
                                           "        params: {attackTime: {value: 5, key: 1}}\n"
                                           "      - name: comp\n"
                                           "        type: Compressor"}}),
                                  "song.yaml");
  auto song = std::make_unique<Song>();
  loadSongModel(*song, result.stream);
  const Node& env = *song->tracks[0].graph.nodes[2];
  EXPECT_EQ(env.params[kEnvAttackTime].raw, 5u);
  EXPECT_EQ(env.params[kEnvAttackTime].modKey, 1);
  EXPECT_EQ(env.params[kEnvAttackTime].modLow, 0);  // bounds default like values
  EXPECT_EQ(env.params[kEnvAttackCurve].raw, 16u);  // attackCurve -16..16: stored 0
  EXPECT_EQ(env.params[kEnvDecayTime].modKey, -1);  // no key: answers to nothing
  const Node& comp = *song->tracks[0].graph.nodes[3];
  EXPECT_EQ(comp.params[kCompThreshold].raw, 60u);  // threshold -60..0: stored 0
  EXPECT_EQ(comp.params[kCompReleaseMs].raw, 0u);   // releaseMs 1..256: stored 1, its lowest
}

const std::vector<Case>& errorCases() {
  // Built once, on the first call. The counts in the messages include the base song's own entries:
  // 31 added tracks plus lead and mix make 33, 99 copies of "a, " plus "b" make 100 order entries,
  // 63 added patterns plus a and b make 65, and 32 added tables plus arp make 33. The "steps: {i}"
  // in the added tables makes each line distinct, so the marker is found once.
  static const std::vector<Case> cases = {
      {"TempoGivenTwice",
       {{"  rowsPerBeat: 4\n", "  rowsPerBeat: 4\n  bpm: 120\n"}},
       "120",
       "song.bpm",
       {"blocksPerRow or bpm, not both"}},
      {"TempoNotANumber",
       {{"  blocksPerRow: 53\n", "  bpm: fast\n"}},
       "fast",
       "song.bpm",
       {"'fast' is not a tempo", "above 0"}},
      {"UnknownNodeType",
       {{"type: Oscillator", "type: Oscilator"}},
       "Oscilator",
       "tracks.lead.instrument.osc.type",
       {"unknown node type 'Oscilator'", "Oscillator", "512..767"}},
      {"UnknownParameter",
       {{"resonance: 20", "resonanse: 20"}},
       "resonanse",
       "tracks.lead.instrument.cut.params",
       {"unknown parameter 'resonanse'", "Filter", "resonance"}},
      {"ValueAboveField",
       {{"resonance: 20", "resonance: 256"}},
       "256",
       "tracks.lead.instrument.cut.params.resonance",
       {"256", "0..255"}},
      {"ValueBelowField",
       {{"waveform: 2", "waveform: -1"}},
       "-1}",
       "tracks.lead.instrument.osc.params.waveform",
       {"-1", "0..255"}},
      {"ValueNotAnInteger",
       {{"waveform: 2", "waveform: 2.5"}},
       "2.5",
       "tracks.lead.instrument.osc.params.waveform",
       {"'2.5' is not an integer", "0..255"}},
      {"ModulationBoundAboveField",
       {{"high: 8000", "high: 70000"}},
       "70000",
       "tracks.lead.instrument.cut.params.cutoff.high",
       {"70000", "0..65535"}},
      {"ModulationKeyOutsideRange",
       {{"key: 3", "key: 128"}},
       "128",
       "tracks.lead.instrument.cut.params.cutoff.key",
       {"128", "-128..127"}},
      {"NotModulatable",
       {{"waveform: 2", "waveform: {value: 2}"}},
       "{value: 2}",
       "tracks.lead.instrument.osc.params.waveform",
       {"not modulatable"}},
      {"InputNamesUnknownNode",
       {{"{0: osc}", "{0: oss}"}},
       "oss",
       "tracks.lead.instrument.cut.inputs.0",
       {"unknown node 'oss'", "out, osc, cut"}},
      {"InputNamesOutputNode",
       {{"{0: osc}", "{0: out}"}},
       "out}",
       "tracks.lead.instrument.cut.inputs.0",
       {"output node"}},
      {"InputNumberOutsideRange",
       {{"{0: osc}", "{16: osc}"}},
       "16:",
       "tracks.lead.instrument.cut.inputs",
       {"16", "0..15"}},
      {"NodeDefinedTwice",
       {{"- name: cut", "- name: osc"}},
       "osc\n        type: Filter",
       "tracks.lead.instrument[2].name",
       {"'osc' is defined twice"}},
      {"GridWithTooFewRows",
       {{"        - === === S:200 .\n", ""}},
       "- C-4",
       "patterns.a.tracks.lead",
       {"3 rows, 4 expected"}},
      {"GridRowWithTooFewCells",
       {{"- E-4 G-4 . .", "- E-4 G-4 ."}},
       "E-4",
       "patterns.a.tracks.lead, row 2",
       {"3 cells, 4 expected", "2 note columns, then 2 lanes"}},
      {"NoteAboveB7",
       {{"- E-4 G-4", "- E-4 C-8"}},
       "C-8",
       "patterns.a.tracks.lead, row 2, note column 1",
       {"'C-8' is note 97", "1..96"}},
      {"NotANote",
       {{"- E-4 G-4", "- H-4 G-4"}},
       "H-4",
       "patterns.a.tracks.lead, row 2, note column 0",
       {"'H-4' is not a note cell", "C-0..B-7"}},
      {"LaneValueAboveByte",
       {{"L:10", "L:300"}},
       "L:300",
       "patterns.a.tracks.lead, row 0, lane 0",
       {"'300'", "0..255"}},
      {"CommandNamesUnknownTable",
       {{"T:arp", "T:arq"}},
       "T:arq",
       "patterns.a.tracks.lead, row 0, lane 1",
       {"'T:arq' names no step table", "arp"}},
      {"GridForUnknownTrack",
       {{"      lead:\n", "      leed:\n"}},
       "leed",
       "patterns.a.tracks",
       {"unknown track 'leed'", "lead, mix"}},
      {"StepCellWithBadSemitone",
       {{"rest\n", "0/200/0/0\n"}},
       "0/200",
       "stepTables.arp.cells, step 1, column 1",
       {"'200'", "-128..127"}},
      {"TooManyTracks",
       {{"tracks:\n", "tracks:\n" + repeated("  - {name: t{i}}\n", 31)}},
       "- {name: t0}",
       "tracks",
       {"33 tracks", "1..32"}},
      {"TooManyOrderEntries",
       {{"order: [a, b]", "order: [" + repeated("a, ", 99) + "b]"}},
       "[a, a",
       "order",
       {"100 order entries", "1..99"}},
      {"EmptyOrderList",
       {{"order: [a, b]", "order: []"}},
       "[]",
       "order",
       {"0 order entries", "1..99"}},
      {"TooManyPatterns",
       {{"patterns:\n", "patterns:\n" + repeated("  - {name: x{i}, rows: 0}\n", 63)}},
       "- {name: x0",
       "patterns",
       {"65 patterns", "0..64"}},
      {"TooManyNoteColumns",
       {{"noteColumns: 2", "noteColumns: 9"}},
       "9\n",
       "tracks.lead.noteColumns",
       {"9", "0..8"}},
      {"TooManyLanes",
       {{"lanes: [3, none]", "lanes: [1, 2, 3, 4, 5, 6, 7, 8, 9]"}},
       "[1, 2",
       "tracks.lead.lanes",
       {"9 lanes", "0..8"}},
      {"TooManyStepTables",
       {{"stepTables:\n",
         "stepTables:\n" + repeated("  - {stepsPerBeat: 1, steps: {i}, columns: 0}\n", 32)}},
       "- {stepsPerBeat: 1, steps: 0,",
       "stepTables",
       {"33 step tables", "0..32"}},
      {"TooManyStepTableColumns",
       {{"columns: 2", "columns: 9"}},
       "9\n",
       "stepTables.arp.columns",
       {"9", "0..8"}},
      {"MasterTrackMissing",
       {{"master: mix", "master: mux"}},
       "mux",
       "song.master",
       {"master track 'mux' does not exist", "lead, mix"}},
      {"OrderNamesUnknownPattern",
       {{"order: [a, b]", "order: [a, c]"}},
       "c]",
       "order[1]",
       {"unknown pattern 'c'", "a, b"}},
      {"PatternRowsAboveLimit",
       {{"rows: 2", "rows: 256"}},
       "256",
       "patterns.b.rows",
       {"256", "0..255"}},
      {"VolumeAboveByte",
       {{"volume: 200", "volume: 300"}},
       "300",
       "tracks.lead.volume",
       {"300", "0..255"}},
      {"UnknownTrackField",
       {{"volume: 200", "volum: 200"}},
       "volum",
       "tracks[0]",
       {"unknown field 'volum'", "volume"}},
      {"MissingField",
       {{"    stepsPerBeat: 4\n", ""}},
       "name: arp",
       "stepTables.arp",
       {"'stepsPerBeat' is missing"}},
      {"GraphFormatWithNodes",
       {{"volume: 200", "volume: 200\n    graphFormat: 3"}},
       "3\n    noteColumns: 2",
       "tracks.lead.graphFormat",
       {"graph format 2"}},
      {"YamlSyntax", {{"order: [a, b]", "order: [a, b"}}, ":\n  - name: lead", "", {"YAML syntax"}},
  };
  // The vector is static, so the reference stays valid for the test's whole run.
  return cases;
}

// Every case must throw a SourceError carrying exactly one diagnostic. The ASSERT_EQ returns from
// the whole test, so a case with a different count stops the cases after it. Any other exception
// type escapes the loop and fails the test outright.
TEST(SongCompile, EveryErrorNamesItsPlaceFieldValueAndRange) {
  for (const Case& c : errorCases()) {
    SCOPED_TRACE(c.name);
    const std::string text = edited(c.edits);
    try {
      // A source that compiles reaches ADD_FAILURE, which records a failure and moves on to the
      // next case.
      compileSong(text, "song.yaml");
      ADD_FAILURE() << "compiled without error";
    } catch (const SourceError& e) {
      ASSERT_EQ(e.diagnostics().size(), 1u);
      expectDiagnostic(e.diagnostics()[0], c, text, Severity::kError);
    }
  }
}

// Each source here must still compile, yielding exactly one warning. Two cases need several edits.
// StepTableWiderThanEffectTrack gives mix a lane and gives pattern b a grid for mix that uses the
// two-column table. MasterWithoutVoices deletes the only "    noteColumns: 1" line, which belongs
// to mix, since lead has 2.
const std::vector<Case>& warningCases() {
  static const std::vector<Case> cases = {
      {"EqualiserBandKindSilences",
       {{"params: {waveform: 2}",
         "params: {waveform: 2}\n      - name: eq\n        type: Equaliser\n"
         "        params: {bandKind2: 5, bandKind3: 2}"}},
       "5,",
       "tracks.lead.instrument.eq.params.bandKind2",
       {"band kind 5", "silences the node"}},
      {"StereoOutInputNobodyReads",
       {{"{0: cut, 1: cut}", "{0: cut, 1: cut, 7: osc}"}},
       "7: osc",
       "tracks.lead.instrument.out.inputs.7",
       {"input 7", "nothing reads it", "2-5"}},
      {"LaneKeyDrivesNothing",
       {{"lanes: [3, none]", "lanes: [4, none]"}},
       "4, none",
       "tracks.lead.lanes[0]",
       {"lane key 4 drives nothing", "keys in use: 3"}},
      {"StepTableWiderThanEffectTrack",
       {{"    noteColumns: 1\n", "    noteColumns: 1\n    lanes: [none]\n"},
        {"    rows: 2\n",
         "    rows: 2\n    tracks:\n      mix:\n        - ... T:arp\n        - ... .\n"}},
       "T:arp\n        - ... .\n",
       "patterns.b.tracks.mix, row 0, lane 0",
       {"'arp' has 2 columns", "'mix' has 1 note columns", "its Reverb has no state"}},
      {"ArithmeticOperationEndsProgram",
       {{"params: {waveform: 2}",
         "params: {waveform: 2}\n      - name: op\n        type: Arithmetic\n"
         "        params: {operation: 3}"}},
       "3}",
       "tracks.lead.instrument.op.params.operation",
       {"operation 3", "ends the program"}},
      {"ValueAboveParameterRange",
       {{"waveform: 2", "waveform: 9"}},
       "9}",
       "tracks.lead.instrument.osc.params.waveform",
       {"value 9", "0..3"}},
      {"PatternNeverPlayed",
       {{"order: [a, b]", "order: [a, a]"}},
       "b\n    rows: 2",
       "patterns.b",
       {"'b'", "not stored"}},
      {"CommandSelectsMissingTable",
       {{"T:arp", "T:5"}},
       "T:5",
       "patterns.a.tracks.lead, row 0, lane 1",
       {"step table 5", "0..0"}},
      {"TempoBetweenWholeBlocks",
       {{"  blocksPerRow: 53\n", "  bpm: 83\n"}},
       "83\n",
       "song.bpm",
       {"bpm 83 gives 83.21 bpm", "53 blocks per row at 4 rows per beat"}},
      {"InstrumentWithoutVoices",
       {{"  - name: mix\n",
         "  - name: pad\n    instrument:\n      - {name: out, type: StereoOut}\n"
         "  - name: mix\n"}},
       "pad\n",
       "tracks.pad",
       {"track pad has an instrument but no voices: it is silent"}},
      {"MasterWithoutVoices",
       {{"    noteColumns: 1\n", ""}},
       "mix\norder",
       "song.master",
       {"the master has no voices: the whole song is silent"}},
      {"StepSlotBeyondHeldNotes",
       {{"1/0/0/7", "13/0/0/7"}},
       "13/",
       "stepTables.arp.cells, step 0, column 1",
       {"slot 13", "0..11"}},
  };
  // As with the error cases, the list is built once and kept for later calls.
  return cases;
}

// A warning never stops output, so every case must also produce a non-empty stream. The ASSERT on
// the count ends the test at the first case that yields a different number of warnings.
TEST(SongCompile, EveryWarningNamesItsPlaceAndStillCompiles) {
  for (const Case& c : warningCases()) {
    SCOPED_TRACE(c.name);
    const std::string text = edited(c.edits);
    const auto result = compileSong(text, "song.yaml");
    ASSERT_EQ(result.warnings.size(), 1u);
    expectDiagnostic(result.warnings[0], c, text, Severity::kWarning);
    EXPECT_FALSE(result.stream.empty());
  }
}

// bpm picks the blocksPerRow whose tempo is nearest and warns when that is
// more than 0.05 bpm off; the decompiler names the tempo it gives.
TEST(SongCompile, TempoInBeatsPerMinute) {
  // bpm is kept as text so the source holds the exact literal. The expected numbers fit tempo =
  // 17640 / (blocksPerRow × rowsPerBeat): 17640 / 212 = 83.21, 17640 / 148 = 119.19, 17640 / 144 =
  // 122.5 and 17640 / 65025 = 0.27.
  const struct {
    const char* bpm;
    const char* rowsPerBeat;
    int blocksPerRow;
    bool warns;
  } cases[] = {
      {"83", "4", 53, true},        // 83.21
      {"83.2075", "4", 53, false},  // within 0.05
      {"120", "4", 37, true},       // 119.19; 36 would give 122.5
      {"1000000", "1", 1, true},    // as fast as it goes: 17640
      {"0.1", "255", 255, true},    // as slow as it goes: 0.27
  };
  // 83.2075 lies within 0.05 of 83.21, so it gives no warning. 83 is 0.21 off, so it warns.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("bpm ") + c.bpm + ", rowsPerBeat " + c.rowsPerBeat);
    // Both lines are swapped. The tempo edit replaces blocksPerRow outright, so the source never
    // gives both, which would be an error.
    const std::string text =
        edited({{"  blocksPerRow: 53\n", std::string("  bpm: ") + c.bpm + "\n"},
                {"rowsPerBeat: 4", std::string("rowsPerBeat: ") + c.rowsPerBeat}});
    const auto result = compileSong(text, "song.yaml");
    EXPECT_EQ(result.warnings.size(), c.warns ? 1u : 0u);
    auto song = std::make_unique<Song>();
    loadSongModel(*song, result.stream);
    // Requests beyond either end land on the extreme blocksPerRow values: 1 for the fastest and
    // 255 for the slowest.
    EXPECT_EQ(song->blocksPerRow, c.blocksPerRow);
  }
  const auto result = compileSong(edited({{"  blocksPerRow: 53\n", "  bpm: 83\n"}}), "song.yaml");
  EXPECT_NE(songsource::decompileSong(result.stream).find("blocksPerRow: 53 "), std::string::npos);
  EXPECT_NE(songsource::decompileSong(result.stream).find("83.21 bpm"), std::string::npos);
}

TEST(SongCompile, WarningsAsErrorsRejectTheSource) {
  // Lane key 4 drives nothing in lead's instrument. Its only modulated parameter uses key 3, so
  // this gives the single warning LaneKeyDrivesNothing.
  const std::string text = edited({{"lanes: [3, none]", "lanes: [4, none]"}});
  try {
    // The option raises that warning to an error, and its diagnostic's severity is then kError
    // too.
    compileSong(text, "song.yaml", {.warningsAsErrors = true});
    ADD_FAILURE() << "compiled although warnings are errors";
  } catch (const SourceError& e) {
    ASSERT_EQ(e.diagnostics().size(), 1u);
    EXPECT_EQ(e.diagnostics()[0].severity, Severity::kError);
    EXPECT_NE(std::string(e.what()).find("song.yaml:10:13: error: tracks.lead.lanes[0]"),
              std::string::npos)
        << e.what();
  }
}

// The anchor &synth on lead's instrument is reused through *synth as mix's whole instrument. The
// grid &line is reused for both tracks of pattern b. Mix is given 2 note columns and the lanes [3,
// none] so that the aliased grid and the filter's key 3 fit it. Pattern b is set to 4 rows to
// match the grid.
TEST(SongCompile, AnchorsAndAliasesRepeatInstrumentsAndGrids) {
  const std::string text = edited({
      {"    instrument:\n      - name: out\n        type: StereoOut\n        inputs: {0: cut",
       "    instrument: &synth\n      - name: out\n        type: StereoOut\n        inputs: {0: "
       "cut"},
      {"      lead:\n        - C-4", "      lead: &line\n        - C-4"},
      {"  - name: mix\n    noteColumns: 1\n    instrument:\n      - name: out\n        type: "
       "StereoOut\n"
       "        inputs: {0: verb, 1: verb}\n      - name: verb\n        type: Reverb\n"
       "        params: {level: 8, roomSeconds: 40, mix: 20}\n",
       "  - name: mix\n    noteColumns: 2\n    lanes: [3, none]\n    instrument: *synth\n"},
      {"    rows: 2\n", "    rows: 4\n    tracks: {lead: *line, mix: *line}\n"},
  });
  const auto result = compileSong(text, "song.yaml");
  auto song = std::make_unique<Song>();
  loadSongModel(*song, result.stream);
  // This is an ASSERT because the next line reads nodes[2], which must exist.
  ASSERT_EQ(song->tracks[1].graph.nodeCount, 3);
  EXPECT_EQ(song->tracks[1].graph.nodes[2]->params[kFilterCutoff].raw, 2000u);
  // Pattern 1 is b, and both of its tracks came from the same alias, so they must hold the same
  // C-4 and step command.
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(song->patterns[1].noteCells[t][0][0], 49);
    EXPECT_EQ(song->patterns[1].laneKind[t][1][0], kLaneStepCommand);
  }
}

}  // namespace
}  // namespace synth
