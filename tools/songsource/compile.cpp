// Song source -> song model -> song stream.
//
// The compiler reads the YAML document with yaml-cpp, checks every field
// against what the stream can hold (the parameter schema for node
// parameters), fills the engine's song model and lets the engine's stream
// writer produce the bytes. The first error stops it; warnings are gathered.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "engine/core/float_constants.h"
#include "engine/graph/graph.h"
#include "engine/nodes/params.h"
#include "engine/nodes/registry.h"
#include "engine/platform/fp.h"
#include "engine/song/song.h"
#include "tools/songsource/notation.h"
#include "tools/songsource/schema_view.h"
#include "tools/songsource/song_source.h"

namespace synth::songsource {

// Builds one diagnostic line such as "song.yaml:4:7: error: tracks.lead: message". The line and
// column part is left out when line is not positive, and the field part is left out when the field
// is empty.
std::string Diagnostic::text() const {
  std::string s = file;
  if (line > 0) s += ":" + std::to_string(line) + ":" + std::to_string(column);
  s += severity == Severity::kError ? ": error: " : ": warning: ";
  if (!field.empty()) s += field + ": ";
  return s + message;
}

namespace {

// Puts each diagnostic's text on its own line, with no trailing newline.
std::string joinTexts(const std::vector<Diagnostic>& diagnostics) {
  std::string s;
  for (const Diagnostic& d : diagnostics) s += (s.empty() ? "" : "\n") + d.text();
  return s;
}

// Skips empty names, such as unnamed step tables, so that no stray commas appear. An empty or
// all-empty list gives "none".
std::string joinNames(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    if (n.empty()) continue;
    s += (s.empty() ? "" : ", ") + n;
  }
  return s.empty() ? "none" : s;
}

// Inclusive range text; for example, range(0, 255) gives "0..255".
std::string range(int64_t lo, int64_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

// Where a compiled item came from, for diagnostics found after parsing.
struct Place {
  // A null mark means no position is known, and make then leaves line and column unset.
  YAML::Mark mark;
  std::string field;
};

struct CommandUse {
  // Index into song_.stepTables. Only indices below stepTableCount are ever recorded.
  int table;
  // Points at the lane token itself: its column already includes the token's offset within the
  // row.
  Place place;
};

// The compiler fills the Song in one pass over the parsed document. Member vectors hold the names,
// positions and step-table selections that later phases and final checks look up by track, table
// or pattern index.
class Compiler {
 public:
  // Holds references only, so song, file and warnings must outlive the Compiler.
  Compiler(Song& song, const std::string& file, std::vector<Diagnostic>& warnings)
      : song_(song), file_(file), warnings_(warnings) {}

  // Converts yaml-cpp failures into a SourceError carrying the parser's position. ParserException
  // is caught first because it derives from YAML::Exception; it also gets the "YAML syntax"
  // prefix.
  void run(const std::string& text) {
    try {
      compile(YAML::Load(text));
    } catch (const YAML::ParserException& e) {
      throwAt(e.mark, "", "YAML syntax: " + e.msg);
    } catch (const YAML::Exception& e) {
      throwAt(e.mark, "", e.msg);
    }
  }

 private:
  // The order of the reads matters. Tracks come first because pattern grids and the master look up
  // track names and layouts. Step tables come before patterns because lane cells resolve table
  // names. Patterns come before the order list because it names them. The two final checks need
  // the command uses gathered from pattern grids.
  void compile(const YAML::Node& root) {
    if (!root.IsMap())
      fail(root, "", "the song source must be a map with song, order, tracks, patterns");
    // The optional keys "stepTables" and "templates" are accepted here. Of the two, only
    // stepTables is read below.
    checkKeys(root, "", {"song", "order", "tracks", "patterns", "stepTables", "templates"});
    readTracks(require(root, "tracks", ""));
    readStepTables(root["stepTables"]);
    readPatterns(require(root, "patterns", ""));
    readOrder(require(root, "order", ""));
    readHeader(require(root, "song", ""));
    checkStepTablesOnEffectTracks();
    // Indexing a missing "song" is not reached here, because readHeader already required it and
    // the master.
    checkSilentTracks(root["song"]["master"]);
  }

  // ---- diagnostics ----

  Diagnostic make(Severity sev, const YAML::Mark& mark, const std::string& field,
                  const std::string& message, int columnOffset = 0) const {
    // yaml-cpp marks are zero-based, so one is added to line and column. columnOffset moves the
    // column to a token inside a row scalar.
    Diagnostic d;
    d.severity = sev;
    d.file = file_;
    if (!mark.is_null()) {
      d.line = mark.line + 1;
      d.column = mark.column + 1 + columnOffset;
    }
    d.field = field;
    d.message = message;
    return d;
  }

  [[noreturn]] void throwAt(const YAML::Mark& mark, const std::string& field,
                            const std::string& message, int columnOffset = 0) const {
    // Errors are thrown at once as a single diagnostic, so only the first error is ever reported.
    throw SourceError({make(Severity::kError, mark, field, message, columnOffset)});
  }
  [[noreturn]] void fail(const YAML::Node& at, const std::string& field,
                         const std::string& message) const {
    // Uses the node's own mark. For a missing key, callers pass the containing map instead.
    throwAt(at.Mark(), field, message);
  }
  void warn(const YAML::Mark& mark, const std::string& field, const std::string& message,
            int columnOffset = 0) {
    // Warnings are only gathered and never stop compilation; compileSong decides whether they
    // become errors.
    warnings_.push_back(make(Severity::kWarning, mark, field, message, columnOffset));
  }

  // ---- field readers ----

  static std::string join(const std::string& path, const std::string& key) {
    // Builds dotted diagnostic paths; for example, join("tracks.lead", "volume") gives
    // "tracks.lead.volume", and an empty path yields the key alone.
    return path.empty() ? key : path + "." + key;
  }

  // An explicit YAML null counts as missing, the same as an absent key. The error points at the
  // enclosing map because the missing key has no position of its own.
  YAML::Node require(const YAML::Node& map, const char* key, const std::string& path) const {
    const YAML::Node n = map[key];
    if (!n.IsDefined() || n.IsNull()) fail(map, path, std::string("'") + key + "' is missing");
    return n;
  }

  // Rejects keys outside `allowed` and keys given twice.
  void checkKeys(const YAML::Node& map, const std::string& path,
                 std::initializer_list<const char*> allowed) const {
    // The allowed list is joined once, up front, so that any rejection can show every permitted
    // key.
    std::set<std::string> seen;
    std::string list;
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    for (const auto& kv : map) {
      const std::string key = kv.first.Scalar();
      if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }) ==
          allowed.end()) {
        fail(kv.first, path, "unknown field '" + key + "' (allowed: " + list + ")");
      }
      // Keys are checked in iteration order, so the second occurrence of a repeated key is the one
      // reported.
      if (!seen.insert(key).second) fail(kv.first, path, "'" + key + "' is given twice");
    }
  }

  void expectMap(const YAML::Node& n, const std::string& path, const char* what) const {
    if (!n.IsMap()) fail(n, path, std::string("expected ") + what);
  }
  void expectSequence(const YAML::Node& n, const std::string& path, const char* what) const {
    if (!n.IsSequence()) fail(n, path, std::string("expected ") + what);
  }

  // Accepts an optional leading '+' or '-' and requires the whole text to be digits. For example,
  // "+7" gives 7, while "12x", "+", "" and values that overflow int64_t all return false.
  static bool parseInteger(const std::string& text, int64_t& v) {
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
  }

  // Both failure messages show the allowed range plus rangeNote. For example, "300" with 0..255
  // reports "value 300 is outside 0..255". A non-scalar is described as "a list" or "a map"
  // instead of being printed.
  int64_t integer(const YAML::Node& n, const std::string& path, int64_t lo, int64_t hi,
                  const std::string& rangeNote = "") const {
    int64_t v = 0;
    if (!n.IsScalar() || !parseInteger(n.Scalar(), v)) {
      const std::string shown = n.IsScalar()     ? "'" + n.Scalar() + "'"
                                : n.IsSequence() ? std::string("a list")
                                                 : std::string("a map");
      fail(n, path, shown + " is not an integer: allowed " + range(lo, hi) + rangeNote);
    }
    if (v < lo || v > hi) {
      fail(n, path, "value " + std::to_string(v) + " is outside " + range(lo, hi) + rangeNote);
    }
    return v;
  }

  // An absent key returns fallback without a range check. A present key, even an explicit null,
  // goes through integer and must pass it.
  int64_t optionalInteger(const YAML::Node& map, const char* key, const std::string& path,
                          int64_t lo, int64_t hi, int64_t fallback,
                          const std::string& rangeNote = "") const {
    const YAML::Node n = map[key];
    if (!n.IsDefined()) return fallback;
    return integer(n, join(path, key), lo, hi, rangeNote);
  }

  // validName decides acceptance; the message spells out the rule it is expected to enforce.
  std::string name(const YAML::Node& n, const std::string& path) const {
    if (!n.IsScalar() || !validName(n.Scalar())) {
      fail(n, path,
           "'" + (n.IsScalar() ? n.Scalar() : std::string("?")) +
               "' is not a name (a letter or '_', then letters, digits, '_', '-' or '.')");
    }
    return n.Scalar();
  }

  // The list under `n` with at most `limit` entries.
  void checkCount(const YAML::Node& n, const std::string& path, size_t lowest, size_t limit,
                  const char* what) const {
    // The lower bound is enforced as well. For example, an empty track list reports "0 tracks
    // (allowed 1..N)", with N being kMaxTracks.
    if (n.size() < lowest || n.size() > limit) {
      fail(n, path,
           std::to_string(n.size()) + " " + what +
               (n.size() > limit ? ", more than the limit" : "") + " (allowed " +
               std::to_string(lowest) + ".." + std::to_string(limit) + ")");
    }
  }

  // ---- tracks ----

  void readTracks(const YAML::Node& list) {
    // After checkCount the size fits kMaxTracks, so the uint8_t cast and the song_.tracks indexing
    // below stay in range.
    expectSequence(list, "tracks", "a list of tracks");
    checkCount(list, "tracks", 1, kMaxTracks, "tracks");
    song_.trackCount = static_cast<uint8_t>(list.size());
    for (size_t t = 0; t < list.size(); ++t) {
      const YAML::Node item = list[t];
      const std::string at = "tracks[" + std::to_string(t) + "]";
      expectMap(item, at, "a track (a map with name, volume, noteColumns, lanes, instrument)");
      checkKeys(item, at, {"name", "volume", "noteColumns", "lanes", "instrument", "graphFormat"});
      const std::string trackName = name(require(item, "name", at), join(at, "name"));
      // Track names must be unique, because patterns and the master refer to tracks by name.
      if (std::find(trackNames_.begin(), trackNames_.end(), trackName) != trackNames_.end()) {
        fail(item["name"], join(at, "name"), "track '" + trackName + "' is defined twice");
      }
      trackNames_.push_back(trackName);
      // trackNames_, trackPlaces_ and song_.tracks share the track index t; later lookups depend
      // on this.
      trackPlaces_.push_back(item["name"].Mark());
      readTrack(item, static_cast<int>(t), "tracks." + trackName);
    }
  }

  void readTrack(const YAML::Node& item, int t, const std::string& path) {
    Track& track = song_.tracks[t];
    // Volume defaults to 255 when omitted.
    track.volumeByte = static_cast<uint8_t>(optionalInteger(item, "volume", path, 0, 255, 255));
    {
      // The rounding mode applies only inside this block. The product is rounded toward zero so
      // that the float matches the value the loader computes from volumeByte.
      ScopedRounding tz(FE_TOWARDZERO);
      track.volume = static_cast<float>(track.volumeByte * static_cast<double>(kOneOver255));
    }
    track.noteColumnCount = static_cast<uint8_t>(
        optionalInteger(item, "noteColumns", path, 0, kMaxNoteColumns, 0, " note columns"));

    // Parallel to laneKeys, so that the "drives nothing" warning below can point at the offending
    // lane.
    std::vector<Place> lanePlaces;
    if (const YAML::Node lanes = item["lanes"]; lanes.IsDefined()) {
      const std::string at = join(path, "lanes");
      expectSequence(lanes, at, "a list of lane keys (0..255 or none)");
      checkCount(lanes, at, 0, kMaxLanes, "lanes");
      track.laneCount = static_cast<uint8_t>(lanes.size());
      for (size_t j = 0; j < lanes.size(); ++j) {
        const std::string laneAt = at + "[" + std::to_string(j) + "]";
        const YAML::Node key = lanes[j];
        // The none keyword becomes kNoLaneKey. Any other entry must be an integer from 0 to 255,
        // and the error hint mentions "or none".
        track.laneKeys[j] = key.IsScalar() && key.Scalar() == kNoKey
                                ? kNoLaneKey
                                : static_cast<uint8_t>(integer(key, laneAt, 0, 255, ", or none"));
        lanePlaces.push_back({key.Mark(), laneAt});
      }
    }

    const YAML::Node nodes = item["instrument"];
    NodeGraph& graph = track.graph;
    // An absent or null instrument leaves the graph with no nodes, and the format check below then
    // passes.
    if (nodes.IsDefined() && !nodes.IsNull())
      readInstrument(nodes, graph, join(path, "instrument"));
    // graphFormat defaults to kGraphFormat. A different value is allowed only for an instrument
    // without nodes.
    graph.format =
        static_cast<uint8_t>(optionalInteger(item, "graphFormat", path, 0, 255, kGraphFormat));
    if (graph.nodeCount > 0 && graph.format != kGraphFormat) {
      fail(item["graphFormat"], join(path, "graphFormat"),
           "an instrument with nodes must have graph format 2 (other values are kept only for "
           "an instrument without nodes)");
    }
    // The types of this instrument that size their state per declared voice.
    std::vector<std::string>& perVoice = perVoiceTypes_.emplace_back();
    for (int i = 0; i < graph.nodeCount; ++i) {
      // Each instrument type is listed once, even when several nodes share it.
      const int32_t type = graph.nodes[i]->type;
      if (!sizesStatePerVoice(type)) continue;
      if (std::find(perVoice.begin(), perVoice.end(), typeLabel(type)) == perVoice.end())
        perVoice.push_back(typeLabel(type));
    }

    // A lane drives the parameters whose modulation key equals its key.
    for (int j = 0; j < track.laneCount; ++j) {
      // Lanes set to none drive nothing by design and are skipped.
      const uint8_t key = track.laneKeys[j];
      if (key == kNoLaneKey) continue;
      bool answered = false;
      // The scan stops at the first node with a matching parameter. Each descriptor list ends at
      // an entry whose scale is 0.
      for (int i = 0; i < graph.nodeCount && !answered; ++i) {
        const Node& node = *graph.nodes[i];
        const ParamDescriptor* d = descriptors(node.type);
        for (int p = 0; d[p].scale != 0.0f; ++p) {
          if (d[p].modulatable && node.params[p].modKey == key) answered = true;
        }
      }
      // An unmatched lane is only a warning. The message lists the keys that are in use, to help
      // spot a typo.
      if (!answered) {
        warn(lanePlaces[j].mark, lanePlaces[j].field,
             "lane key " + std::to_string(key) +
                 " drives nothing: no modulatable parameter of this track has key " +
                 std::to_string(key) + " (keys in use: " + keysInUse(graph) + ")");
      }
    }
  }

  // Collects the keys of modulatable parameters that are 0 or above, so key -1 (none) is excluded.
  // The std::set returns them sorted and without duplicates.
  static std::string keysInUse(const NodeGraph& graph) {
    std::set<int> keys;
    for (int i = 0; i < graph.nodeCount; ++i) {
      const Node& node = *graph.nodes[i];
      const ParamDescriptor* d = descriptors(node.type);
      for (int p = 0; d[p].scale != 0.0f; ++p) {
        if (d[p].modulatable && node.params[p].modKey >= 0) keys.insert(node.params[p].modKey);
      }
    }
    std::string s;
    for (int k : keys) s += (s.empty() ? "" : ", ") + std::to_string(k);
    return s.empty() ? "none" : s;
  }

  // ---- instruments ----

  void readInstrument(const YAML::Node& list, NodeGraph& graph, const std::string& path) {
    // Node 0 is the output node, as the input rules in readInputs require.
    expectSequence(list, path, "a list of nodes, the output node first");
    checkCount(list, path, 0, kMaxGraphNodes, "nodes");
    // names[i] and paths[i] follow the node index i. Node names are unique only within this
    // instrument.
    std::vector<std::string> names;
    std::vector<std::string> paths;
    for (size_t i = 0; i < list.size(); ++i) {
      const YAML::Node item = list[i];
      const std::string at = path + "[" + std::to_string(i) + "]";
      expectMap(item, at, "a node (a map with name, type, params, inputs)");
      checkKeys(item, at, {"name", "type", "params", "inputs"});
      const std::string nodeName = name(require(item, "name", at), join(at, "name"));
      if (std::find(names.begin(), names.end(), nodeName) != names.end()) {
        fail(item["name"], join(at, "name"), "node '" + nodeName + "' is defined twice");
      }
      names.push_back(nodeName);
      paths.push_back(join(path, nodeName));
      const int32_t type = nodeType(require(item, "type", at), join(paths.back(), "type"));
      // The node is allocated from the song's allocator. nodeCount grows as each node is stored,
      // so it always counts the nodes created so far.
      Node* node = createNode(song_.allocator, type);
      graph.nodes[i] = node;
      graph.nodeCount = static_cast<int>(i) + 1;
      // An absent params entry is still passed in, so every parameter receives its neutral value.
      readParams(item["params"], *node, join(paths.back(), "params"));
    }
    // A second pass reads inputs only after all nodes exist, so an input may name a node listed
    // later in the list.
    for (size_t i = 0; i < list.size(); ++i) {
      readInputs(list[i]["inputs"], graph, static_cast<int>(i), names, join(paths[i], "inputs"));
    }
  }

  // Accepts either a registered type name or a type number from kFirstNodeType up to the last
  // registered type. A name is tried first.
  int32_t nodeType(const YAML::Node& n, const std::string& path) const {
    if (n.IsScalar()) {
      if (const auto t = nodeTypeByName(n.Scalar())) return *t;
      int64_t v = 0;
      if (parseInteger(n.Scalar(), v) && v >= kFirstNodeType && v < kFirstNodeType + kNodeTypeCount)
        return static_cast<int32_t>(v);
    }
    // Types without a name are left out of the list of allowed names. They can still be given by
    // number.
    std::vector<std::string> known;
    for (int32_t t = kFirstNodeType; t < kFirstNodeType + kNodeTypeCount; ++t) {
      if (nodeTypeName(t) != nullptr) known.push_back(nodeTypeName(t));
    }
    // fail never returns, so no return value is needed after it.
    fail(n, path,
         "unknown node type '" + (n.IsScalar() ? n.Scalar() : std::string("?")) +
             "' (allowed: " + joinNames(known) + ", or a type number " +
             range(kFirstNodeType, kFirstNodeType + kNodeTypeCount - 1) + ")");
  }

  // Three phases are needed. First every parameter is reset, then the written ones are applied,
  // then all of them are pushed into the node. Parameters left out of the map still reach
  // setParameterRaw with their neutral value.
  void readParams(const YAML::Node& params, Node& node, const std::string& path) {
    const ParamDescriptor* d = descriptors(node.type);
    for (int i = 0; d[i].scale != 0.0f; ++i) {
      // An omitted parameter takes its neutral value and no modulation: key
      // "none" answers to no lane and not to velocity.
      const auto neutralRaw = static_cast<uint32_t>(neutralStored(d[i]) - d[i].min);
      // Raw values are stored as offsets from d.min. For example, with min -64 and a neutral
      // stored value of 0, raw becomes 64.
      node.params[i].raw = neutralRaw;
      if (d[i].modulatable) {
        node.params[i].modKey = -1;
        // Equal low and high bounds at the neutral value give no modulation range.
        node.params[i].modLow = node.params[i].modHigh = static_cast<int32_t>(neutralRaw);
      }
    }
    if (params.IsDefined() && !params.IsNull()) {
      expectMap(params, path, "a map of parameter names to stored values");
      std::set<int> seen;
      for (const auto& kv : params) {
        const std::string key = kv.first.Scalar();
        // A negative index means the name is unknown for this type. The error then lists every
        // parameter name of the type.
        const int i = paramIndexByName(node.type, key);
        if (i < 0) {
          std::vector<std::string> known;
          for (int p = 0; p < paramCount(node.type); ++p) known.push_back(paramName(node.type, p));
          fail(kv.first, path,
               "unknown parameter '" + key + "' of " + typeLabel(node.type) +
                   " (allowed: " + joinNames(known) + ")");
        }
        // The duplicate check uses the parameter index, since parameter names are already
        // validated by paramIndexByName.
        if (!seen.insert(i).second) fail(kv.first, path, "'" + key + "' is given twice");
        readParam(kv.second, node, i, join(path, key));
      }
    }
    // Values as the loader computes them, rounding toward zero.
    ScopedRounding tz(FE_TOWARDZERO);
    for (int i = 0; d[i].scale != 0.0f; ++i) setParameterRaw(node, i, node.params[i].raw);
  }

  // A parameter takes either a plain stored value or a map with value, key, low and high. The map
  // form is refused for parameters that are not modulatable.
  void readParam(const YAML::Node& n, Node& node, int i, const std::string& path) {
    const ParamDescriptor& d = descriptors(node.type)[i];
    const std::string holds = " (what the field can store)";
    ParamSlot& slot = node.params[i];
    // yaml-cpp nodes are handles: assigning one would overwrite the document.
    const YAML::Node valueNode = n.IsMap() ? n["value"] : n;
    if (n.IsMap()) {
      if (!d.modulatable) {
        fail(n, path,
             typeLabel(node.type) + " parameter '" + paramName(node.type, i) +
                 "' is not modulatable: write its stored value alone");
      }
      checkKeys(n, path, {"value", "key", "low", "high"});
      // Only the presence of "value" is checked here; valueNode already points at it.
      require(n, "value", path);
      if (const YAML::Node key = n["key"]; key.IsDefined()) {
        // The key takes one of three forms: "none" sets -1, the velocity name sets kVelocityKey,
        // and anything else must be an integer from -128 to 127. An absent key keeps the -1 set by
        // readParams.
        if (key.IsScalar() && key.Scalar() == kNoKey) {
          slot.modKey = -1;
        } else if (key.IsScalar() && key.Scalar() == kVelocityKeyName) {
          slot.modKey = kVelocityKey;
        } else {
          slot.modKey = static_cast<int32_t>(
              integer(key, join(path, "key"), -128, 127, ", none or velocity"));
        }
      }
      // Bounds for low and high, in stored units, run from d.min to d.min + kModBoundMax. Both
      // default to the neutral stored value and are kept as offsets from d.min.
      const int64_t lo = d.min, hi = d.min + kModBoundMax, neutral = neutralStored(d);
      slot.modLow =
          static_cast<int32_t>(optionalInteger(n, "low", path, lo, hi, neutral, holds) - d.min);
      slot.modHigh =
          static_cast<int32_t>(optionalInteger(n, "high", path, lo, hi, neutral, holds) - d.min);
    }
    // The accepted range is wider than d.min..d.max: it is whatever the field can store, and
    // values above d.max only warn below.
    const int64_t stored = integer(valueNode, path, lowestStored(d), highestStored(d), holds);
    slot.raw = static_cast<uint32_t>(stored - d.min);

    // A value that unusableValue flags gets that specific warning in place of the generic
    // above-range one, never both.
    if (const UnusableValue* u = unusableValue(node.type, i, stored)) {
      warn(valueNode.Mark(), path,
           std::string(u->label) + " " + std::to_string(stored) + " " + u->effect +
               " (usable: " + u->usable + ")");
    } else if (stored > d.max) {
      warn(valueNode.Mark(), path,
           "value " + std::to_string(stored) + " is above the parameter's range " +
               range(d.min, d.max) + "; the field stores it, but the node is not made for it");
    }
  }

  // Inputs map input numbers to sources. A source is either a raw connection byte (0..255) or the
  // name of a node in this instrument. Byte 0 means unconnected.
  void readInputs(const YAML::Node& inputs, NodeGraph& graph, int i,
                  const std::vector<std::string>& names, const std::string& path) {
    Node& node = *graph.nodes[i];
    // When no inputs are given, the node keeps whatever its input fields held at creation.
    if (!inputs.IsDefined() || inputs.IsNull()) return;
    expectMap(inputs, path, "a map of input numbers (0..15) to node names");
    std::set<int64_t> seen;
    for (const auto& kv : inputs) {
      const int64_t k = integer(kv.first, path, 0, kMaxInputs - 1, " (input numbers)");
      if (!seen.insert(k).second)
        fail(kv.first, path, "input " + std::to_string(k) + " is given twice");
      const std::string at = path + "." + std::to_string(k);
      const YAML::Node src = kv.second;
      int64_t byte = 0;
      // A numeric source is parsed, then passed through integer again so the 0..255 range is
      // enforced with a proper message.
      if (src.IsScalar() && parseInteger(src.Scalar(), byte)) {
        byte = integer(src, at, 0, 255, " (a stored connection byte)");
      } else {
        const auto it =
            src.IsScalar() ? std::find(names.begin(), names.end(), src.Scalar()) : names.end();
        if (it == names.end()) {
          fail(src, at,
               "input names an unknown node '" +
                   (src.IsScalar() ? src.Scalar() : std::string("?")) +
                   "' (nodes: " + joinNames(names) + ")");
        }
        // A name becomes its node index; for example, with nodes [out, osc, filt], "filt" gives
        // byte 2.
        byte = it - names.begin();
        if (byte == 0) {
          fail(
              src, at,
              "node '" + names[0] +
                  "' is the output node (node 0) and cannot be an input: byte 0 means unconnected");
        }
      }
      node.inputBytes[k] = static_cast<uint8_t>(byte);
      // Only a byte that points at an existing node other than node 0 gets a pointer. For example,
      // byte 7 in a three-node graph is stored as 7, but the input pointer stays null.
      const bool connected = byte >= 1 && byte < graph.nodeCount;
      node.inputs[k] = connected ? graph.nodes[byte] : nullptr;
      // This is only a warning: the byte is still stored for a StereoOut input at or past the one
      // sendInput(kSendCount) returns.
      if (node.type == kStereoOut && k >= sendInput(kSendCount) && connected) {
        warn(kv.first.Mark(), at,
             "StereoOut input " + std::to_string(k) +
                 " is connected but nothing reads it (read: 0 left, 1 right, 2-5 sends)");
      }
    }
  }

  // ---- step tables ----

  void readStepTables(const YAML::Node& list) {
    // Step tables are optional, and when they are absent stepTableCount is left untouched.
    if (!list.IsDefined() || list.IsNull()) return;
    expectSequence(list, "stepTables", "a list of step tables");
    checkCount(list, "stepTables", 0, kMaxStepTables, "step tables");
    song_.stepTableCount = static_cast<int>(list.size());
    // Names first: any table may be named before it is defined.
    for (size_t s = 0; s < list.size(); ++s) {
      const YAML::Node item = list[s];
      const std::string at = "stepTables[" + std::to_string(s) + "]";
      expectMap(item, at, "a step table (a map with name, stepsPerBeat, steps, columns, cells)");
      std::string tableName;
      if (item["name"].IsDefined()) {
        tableName = name(item["name"], join(at, "name"));
        if (std::find(tableNames_.begin(), tableNames_.end(), tableName) != tableNames_.end()) {
          fail(item["name"], join(at, "name"), "step table '" + tableName + "' is defined twice");
        }
      }
      tableNames_.push_back(tableName);
    }
    for (size_t s = 0; s < list.size(); ++s) {
      // Diagnostic paths use the table's name when it has one, and otherwise its list index.
      const std::string at = tableNames_[s].empty() ? "stepTables[" + std::to_string(s) + "]"
                                                    : "stepTables." + tableNames_[s];
      readStepTable(list[s], song_.stepTables[s], at);
    }
  }

  void readStepTable(const YAML::Node& item, StepTable& table, const std::string& path) {
    checkKeys(item, path, {"name", "stepsPerBeat", "steps", "columns", "cells"});
    table.stepsPerBeat = static_cast<uint8_t>(
        integer(require(item, "stepsPerBeat", path), join(path, "stepsPerBeat"), 0, 255));
    table.stepCount =
        static_cast<uint8_t>(integer(require(item, "steps", path), join(path, "steps"), 0, 255));
    table.columnCount =
        static_cast<uint8_t>(integer(require(item, "columns", path), join(path, "columns"), 0,
                                     kMaxStepColumns, " step-table columns"));
    const YAML::Node cells = item["cells"];
    const std::string at = join(path, "cells");
    // A table with no steps or no columns may leave cells absent, null or empty. Any cells given
    // for it are an error.
    if (table.stepCount == 0 || table.columnCount == 0) {
      if (cells.IsDefined() && !cells.IsNull() && cells.size() > 0) {
        fail(cells, at, "a table with 0 steps or 0 columns has no cells");
      }
      return;
    }
    // An explicit null cells entry is not rejected here; it fails in checkGrid as not being a
    // list.
    if (!cells.IsDefined()) fail(item, path, "'cells' is missing");
    checkGrid(cells, at, table.stepCount, "steps");
    // cells has one row per step, each holding columnCount tokens. The table arrays are indexed
    // [column][step].
    for (size_t s = 0; s < table.stepCount; ++s) {
      const auto tokens = rowTokens(cells[s], at, s, table.columnCount,
                                    std::to_string(table.columnCount) + " columns");
      for (size_t c = 0; c < tokens.size(); ++c) {
        StepCell cell;
        std::string problem;
        const std::string cellAt =
            at + ", step " + std::to_string(s) + ", column " + std::to_string(c);
        if (!parseStepCell(tokens[c].text, cell, problem)) {
          // The error column is the row's start plus the token's offset, so it points at the bad
          // cell itself.
          throwAt(cells[s].Mark(), cellAt, problem, tokenColumn(cells[s], tokens[c]));
        }
        // An out-of-range slot is warned about but still stored.
        if (cell.slot >= kHeldNoteSlots) {
          warn(cells[s].Mark(), cellAt,
               "slot " + std::to_string(cell.slot) + " is outside the held notes 0..11",
               tokenColumn(cells[s], tokens[c]));
        }
        table.slot[c][s] = static_cast<int8_t>(cell.slot);
        table.semitone[c][s] = static_cast<int8_t>(cell.semitone);
        table.octave[c][s] = static_cast<int8_t>(cell.octave);
        table.velocity[c][s] = static_cast<int8_t>(cell.velocity);
      }
    }
  }

  // ---- grids ----

  void checkGrid(const YAML::Node& grid, const std::string& path, size_t rows,
                 const char* what) const {
    expectSequence(grid, path, "a list of rows");
    // The row count must match exactly; extra rows are rejected just as missing ones are.
    if (grid.size() != rows) {
      fail(grid, path,
           "the grid has " + std::to_string(grid.size()) + " rows, " + std::to_string(rows) +
               " expected (" + what + ": " + std::to_string(rows) + ")");
    }
  }

  // Column of a token within its row scalar (quoted scalars start one later).
  static int tokenColumn(const YAML::Node& row, const RowToken& token) {
    // yaml-cpp tags a quoted scalar "!". The opening quote shifts each token one column right; for
    // example, offset 4 becomes column shift 5.
    return static_cast<int>(token.offset) + (row.Tag() == "!" ? 1 : 0);
  }

  std::vector<RowToken> rowTokens(const YAML::Node& row, const std::string& path, size_t r,
                                  size_t expected, const std::string& layout) const {
    const std::string at = path + ", row " + std::to_string(r);
    // A whole row is a single scalar that splitRow divides into cells. A nested list is rejected.
    if (!row.IsScalar()) fail(row, at, "a row must be one line of cells");
    std::vector<RowToken> tokens = splitRow(row.Scalar());
    if (tokens.size() != expected) {
      fail(row, at,
           "the row has " + std::to_string(tokens.size()) + " cells, " + std::to_string(expected) +
               " expected (" + layout + ")");
    }
    return tokens;
  }

  // ---- patterns ----

  void readPatterns(const YAML::Node& list) {
    expectSequence(list, "patterns", "a list of patterns");
    // checkCount bounds the list by kMaxPatterns.
    checkCount(list, "patterns", 0, kMaxPatterns, "patterns");
    // Every pattern is stored for now. readOrder later trims the ones after the last pattern it
    // plays.
    song_.patterns.assign(list.size(), Pattern{});
    // Sized by trackCount, which readTracks set, so that readTrackGrid can record command uses for
    // any track.
    commandUses_.resize(song_.trackCount);
    for (size_t p = 0; p < list.size(); ++p) {
      const YAML::Node item = list[p];
      const std::string at = "patterns[" + std::to_string(p) + "]";
      expectMap(item, at, "a pattern (a map with name, rows, tracks)");
      checkKeys(item, at, {"name", "rows", "tracks"});
      const std::string patternName = name(require(item, "name", at), join(at, "name"));
      if (std::find(patternNames_.begin(), patternNames_.end(), patternName) !=
          patternNames_.end()) {
        fail(item["name"], join(at, "name"), "pattern '" + patternName + "' is defined twice");
      }
      patternNames_.push_back(patternName);
      // patternNames_, patternPlaces_ and song_.patterns share the pattern index p.
      patternPlaces_.push_back(item["name"].Mark());
      readPattern(item, song_.patterns[p], "patterns." + patternName);
    }
  }

  void readPattern(const YAML::Node& item, Pattern& pattern, const std::string& path) {
    // Rows may be 0, up to kMaxRows.
    pattern.rowCount = static_cast<uint16_t>(
        integer(require(item, "rows", path), join(path, "rows"), 0, kMaxRows));
    const YAML::Node tracks = item["tracks"];
    // A pattern without tracks keeps the default grids of Pattern{} for every track.
    if (!tracks.IsDefined() || tracks.IsNull()) return;
    const std::string at = join(path, "tracks");
    expectMap(tracks, at, "a map of track names to grids");
    std::set<int> seen;
    for (const auto& kv : tracks) {
      const auto it = std::find(trackNames_.begin(), trackNames_.end(), kv.first.Scalar());
      if (it == trackNames_.end()) {
        fail(kv.first, at,
             "unknown track '" + kv.first.Scalar() + "' (tracks: " + joinNames(trackNames_) + ")");
      }
      // The grid goes to the track's index, not to its position in this map, and each track may
      // appear only once.
      const int t = static_cast<int>(it - trackNames_.begin());
      if (!seen.insert(t).second) fail(kv.first, at, "track '" + *it + "' is given twice");
      readTrackGrid(kv.second, pattern, t, join(at, *it));
    }
  }

  void readTrackGrid(const YAML::Node& grid, Pattern& pattern, int t, const std::string& path) {
    const Track& track = song_.tracks[t];
    const int notes = track.noteColumnCount, lanes = track.laneCount;
    // A track with no note columns and no lanes cannot take a grid, and is refused with a clear
    // message here.
    if (notes + lanes == 0) {
      fail(grid, path,
           "track '" + trackNames_[t] + "' has no note columns and no lanes, so no grid");
    }
    checkGrid(grid, path, pattern.rowCount, "rows");
    // Describes the expected row layout in messages; for example, "2 note columns, then 1 lane".
    const std::string layout = std::to_string(notes) + " note column" + (notes == 1 ? "" : "s") +
                               ", then " + std::to_string(lanes) + " lane" +
                               (lanes == 1 ? "" : "s");
    for (size_t r = 0; r < pattern.rowCount; ++r) {
      const YAML::Node row = grid[r];
      const auto tokens = rowTokens(row, path, r, static_cast<size_t>(notes + lanes), layout);
      for (int c = 0; c < notes; ++c) {
        std::string problem;
        // Parsed notes are written directly into noteCells[t][c][r].
        if (!parseNote(tokens[c].text, pattern.noteCells[t][c][r], problem)) {
          throwAt(row.Mark(),
                  path + ", row " + std::to_string(r) + ", note column " + std::to_string(c),
                  problem, tokenColumn(row, tokens[c]));
        }
      }
      for (int j = 0; j < lanes; ++j) {
        const RowToken& token = tokens[notes + j];
        const std::string at = path + ", row " + std::to_string(r) + ", lane " + std::to_string(j);
        uint8_t& kind = pattern.laneKind[t][j][r];
        uint8_t& value = pattern.laneValue[t][j][r];
        std::string problem;
        // The lane parser receives tableNames_ so that a cell can select a step table by name.
        if (!parseLaneCell(token.text, tableNames_, kind, value, problem)) {
          throwAt(row.Mark(), at, problem, tokenColumn(row, token));
        }
        if (kind != kLaneStepCommand) continue;
        // The mark is moved to the token's column so that later warnings from the final checks,
        // which pass no offset, still point at the cell.
        YAML::Mark mark = row.Mark();
        mark.column += tokenColumn(row, token);
        // Only selections of existing tables are recorded for the voice and per-voice-state
        // checks. A value past the last table is warned about only up to 32; larger values produce
        // neither a record nor a warning.
        if (value < song_.stepTableCount) {
          commandUses_[t].push_back({value, {mark, at}});
        } else if (value <= 32) {
          warn(mark, at,
               "selects step table " + std::to_string(value) +
                   ", which does not exist (tables 0.." + std::to_string(song_.stepTableCount - 1) +
                   ")");
        }
      }
    }
  }

  // ---- order list and header ----

  void readOrder(const YAML::Node& list) {
    expectSequence(list, "order", "a list of pattern names");
    // At least one order entry is required.
    checkCount(list, "order", 1, kMaxOrderEntries, "order entries");
    song_.orderCount = static_cast<uint8_t>(list.size());
    int highest = 0;
    for (size_t l = 0; l < list.size(); ++l) {
      const YAML::Node e = list[l];
      const auto it = e.IsScalar()
                          ? std::find(patternNames_.begin(), patternNames_.end(), e.Scalar())
                          : patternNames_.end();
      if (it == patternNames_.end()) {
        fail(e, "order[" + std::to_string(l) + "]",
             "unknown pattern '" + (e.IsScalar() ? e.Scalar() : std::string("?")) +
                 "' (patterns: " + joinNames(patternNames_) + ")");
      }
      // The order list stores pattern indices, and the same pattern may appear any number of
      // times.
      const int p = static_cast<int>(it - patternNames_.begin());
      song_.orderList[l] = static_cast<uint8_t>(p);
      highest = std::max(highest, p);
    }
    // The stream holds patterns 0 up to the highest one the order list plays.
    song_.patternCount = highest + 1;
    for (size_t p = song_.patternCount; p < patternNames_.size(); ++p) {
      warn(patternPlaces_[p], "patterns." + patternNames_[p],
           "pattern '" + patternNames_[p] +
               "' comes after the last pattern the order list plays and is not stored");
    }
    // Shrinks the vector to match patternCount. Entries are dropped only from the end, so the
    // indices stored in the order list stay valid.
    song_.patterns.resize(song_.patternCount);
  }

  void readHeader(const YAML::Node& header) {
    // rowsPerBeat is read first because readTempo needs it to convert bpm.
    expectMap(header, "song", "a map with blocksPerRow (or bpm), rowsPerBeat, master");
    checkKeys(header, "song", {"blocksPerRow", "bpm", "rowsPerBeat", "master"});
    song_.rowsPerBeat = static_cast<uint8_t>(
        integer(require(header, "rowsPerBeat", "song"), "song.rowsPerBeat", 1, 255));
    const YAML::Node bpm = header["bpm"];
    // Exactly one of bpm or blocksPerRow must be given: both is an error, and neither is reported
    // below.
    if (bpm.IsDefined() && header["blocksPerRow"].IsDefined()) {
      fail(bpm, "song.bpm", "give blocksPerRow or bpm, not both");
    }
    if (bpm.IsDefined()) {
      readTempo(bpm);
    } else {
      if (!header["blocksPerRow"].IsDefined()) {
        fail(header, "song", "'blocksPerRow' is missing (or give the tempo as bpm)");
      }
      song_.blocksPerRow = static_cast<uint8_t>(
          integer(require(header, "blocksPerRow", "song"), "song.blocksPerRow", 1, 255));
    }
    const YAML::Node master = require(header, "master", "song");
    const auto it = master.IsScalar()
                        ? std::find(trackNames_.begin(), trackNames_.end(), master.Scalar())
                        : trackNames_.end();
    if (it == trackNames_.end()) {
      fail(master, "song.master",
           "master track '" + (master.IsScalar() ? master.Scalar() : std::string("?")) +
               "' does not exist (tracks: " + joinNames(trackNames_) + ")");
    }
    // The master is stored as a track index. readTracks ran earlier, so trackNames_ is complete.
    song_.masterTrack = static_cast<int8_t>(it - trackNames_.begin());
  }

  // bpm: the nearest tempo whole blocks per row give; a warning names it
  // when it is more than 0.05 bpm away from the request.
  void readTempo(const YAML::Node& n) {
    double bpm = 0.0;
    // The text is parsed with from_chars, so the whole scalar must be a plain decimal number.
    // Non-finite, zero and negative values are refused.
    const std::string text = n.IsScalar() ? n.Scalar() : "";
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bpm);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(bpm) || bpm <= 0.0) {
      fail(n, "song.bpm",
           (n.IsScalar() ? "'" + text + "'" : std::string("a list or map")) +
               " is not a tempo: beats per minute above 0, e.g. 120 or 83.5");
    }
    // blocksPerRow holds a whole number, so the tempo actually stored is tempoBpm of the chosen
    // block count, not the requested bpm.
    const int blocks = nearestBlocksPerRow(bpm, song_.rowsPerBeat);
    song_.blocksPerRow = static_cast<uint8_t>(blocks);
    const double given = tempoBpm(blocks, song_.rowsPerBeat);
    if (std::fabs(given - bpm) > 0.05) {
      // The warning prints the requested text as it was written and the achieved tempo to two
      // decimals.
      char message[160];
      std::snprintf(message, sizeof message,
                    "bpm %s gives %.2f bpm (%d blocks per row at %d rows per beat)", text.c_str(),
                    given, blocks, song_.rowsPerBeat);
      warn(n.Mark(), "song.bpm", message);
    }
  }

  // A track sounds only through its voices: its note columns, or the columns
  // of a step table it selects.
  bool hasVoices(int t) const {
    // Note columns alone are enough. Otherwise any recorded selection of a step table with at
    // least one column counts.
    if (song_.tracks[t].noteColumnCount > 0) return true;
    for (const CommandUse& use : commandUses_[t]) {
      if (song_.stepTables[use.table].columnCount > 0) return true;
    }
    return false;
  }

  void checkSilentTracks(const YAML::Node& master) {
    // The master is checked whether or not it has an instrument, because a silent master silences
    // the whole song.
    if (!hasVoices(song_.masterTrack)) {
      warn(master.Mark(), "song.master", "the master has no voices: the whole song is silent");
    }
    for (int t = 0; t < song_.trackCount; ++t) {
      // Other tracks warn only when they have instrument nodes but no voices. Tracks without nodes
      // are skipped.
      if (t == song_.masterTrack || song_.tracks[t].graph.nodeCount == 0 || hasVoices(t)) continue;
      warn(trackPlaces_[t], "tracks." + trackNames_[t],
           "track " + trackNames_[t] + " has an instrument but no voices: it is silent");
    }
  }

  // Some types (Delay, Chorus, Reverb: sizesStatePerVoice in their records)
  // size their per-voice state by the track's note columns; a step table with
  // more columns plays voices that have none.
  void checkStepTablesOnEffectTracks() {
    for (int t = 0; t < song_.trackCount; ++t) {
      // Tracks with none of the types listed in perVoiceTypes_ are skipped.
      if (perVoiceTypes_[t].empty()) continue;
      std::string types;
      for (const std::string& name : perVoiceTypes_[t]) types += (types.empty() ? "" : "/") + name;
      std::set<int> reported;
      for (const CommandUse& use : commandUses_[t]) {
        const StepTable& table = song_.stepTables[use.table];
        // A table with no more columns than the track has note columns fits the per-voice state.
        if (table.columnCount <= song_.tracks[t].noteColumnCount) continue;
        // Each table is reported at most once per track, at its first recorded use, even if it is
        // selected in many cells.
        if (!reported.insert(use.table).second) continue;
        warn(use.place.mark, use.place.field,
             "step table " + tableText(use.table) + " has " + std::to_string(table.columnCount) +
                 " columns but track '" + trackNames_[t] + "' has " +
                 std::to_string(song_.tracks[t].noteColumnCount) + " note columns: its " + types +
                 " has no state for the extra voices "
                 "(allowed 0.." +
                 std::to_string(song_.tracks[t].noteColumnCount) + " columns)");
      }
    }
  }

  std::string tableText(int index) const {
    // Names a table by its quoted name, or by its index when it is unnamed.
    return tableNames_[index].empty() ? std::to_string(index) : "'" + tableNames_[index] + "'";
  }

  Song& song_;
  // A reference to the caller's file name, so that name must outlive the Compiler.
  const std::string& file_;
  std::vector<Diagnostic>& warnings_;
  // Indexed by track index, and used to resolve the names given in patterns and for the master.
  std::vector<std::string> trackNames_;
  std::vector<YAML::Mark> trackPlaces_;
  // Holds one entry for every track, including tracks without an instrument, because readTrack
  // appends for each. It can therefore be indexed by track in checkStepTablesOnEffectTracks.
  std::vector<std::vector<std::string>> perVoiceTypes_;  // per track, e.g. {"Delay", "Reverb"}
  // Indexed by table index, with an empty string for an unnamed table.
  std::vector<std::string> tableNames_;
  // Includes patterns that readOrder later drops, so that their warnings can still name them.
  std::vector<std::string> patternNames_;
  std::vector<YAML::Mark> patternPlaces_;
  // Holds one list per track of existing step tables selected in that track's lanes, across every
  // pattern read.
  std::vector<std::vector<CommandUse>> commandUses_;
};

}  // namespace

// what() returns every diagnostic's text on its own line, and the structured list is kept
// alongside it.
SourceError::SourceError(std::vector<Diagnostic> diagnostics)
    : std::runtime_error(joinTexts(diagnostics)), diagnostics_(std::move(diagnostics)) {}

void buildSongModel(Song& song, const std::string& text, const std::string& file,
                    std::vector<Diagnostic>& warnings) {
  // A temporary Compiler lives only for this call. A SourceError leaves the song partly filled.
  Compiler(song, file, warnings).run(text);
}

CompileResult compileSong(const std::string& text, const std::string& file,
                          const CompileOptions& options) {
  CompileResult result;
  // The song is built on the heap, and unique_ptr frees it if building throws.
  auto song = std::make_unique<Song>();
  buildSongModel(*song, text, file, result.warnings);
  if (options.warningsAsErrors && !result.warnings.empty()) {
    // Copies the warnings and raises them to errors. The throw then replaces any stream, so no
    // bytes are produced.
    std::vector<Diagnostic> errors = result.warnings;
    for (Diagnostic& d : errors) d.severity = Severity::kError;
    throw SourceError(std::move(errors));
  }
  // The stream is written only after the model is complete and every error check has passed.
  result.stream = writeSongStream(*song);
  return result;
}

}  // namespace synth::songsource
