// The node type and parameter reference of docs/song-format.md, generated
// from the node-type records (`songc reference`).
#include <cctype>
#include <cmath>
#include <cstdio>

#include "engine/graph/node.h"
#include "tools/songsource/schema_view.h"
#include "tools/songsource/song_source.h"

namespace synth::songsource {

namespace {

// Nine significant digits are enough to read back the same float, so the printed scale matches the
// stored one.
std::string scaleText(float scale) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(scale));
  return buf;
}

// "harmonicLevel12" -> "harmonicLevel": parameters that differ only in a
// trailing number and share a descriptor are listed as one row.
std::string stem(const std::string& name) {
  // Only trailing digits are removed; a name made only of digits becomes empty.
  size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  return name.substr(0, end);
}

bool sameDescriptor(const ParamDescriptor& a, const ParamDescriptor& b) {
  return a.scale == b.scale && a.min == b.min && a.max == b.max && a.modulatable == b.modulatable;
}

// What the value reads as: the note for the lowest and the highest value of
// the range, or the labels.
std::string shownAs(int32_t type, int index) {
  const ParamDescriptor& d = descriptors(type)[index];
  // Every other parameter starts at its minimum so that notes depending on them have defined
  // inputs.
  std::vector<int64_t> stored(static_cast<size_t>(paramCount(type)), 0);
  for (int i = 0; i < paramCount(type); ++i) stored[i] = descriptors(type)[i].min;
  // A value read in units of another parameter (envelope times in units of
  // timeScale) reads against that parameter at 1.
  if (d.reads.kind == ValueReading::kTimesParam) {
    // round(1 / scale) is the stored value that makes the other parameter read as about 1, e.g.
    // scale 0.001 gives 1000.
    stored[d.reads.other] = std::lround(1.0 / descriptors(type)[d.reads.other].scale);
  }
  std::string out;
  const int64_t span = static_cast<int64_t>(d.max) - d.min;
  // Ranges of at most eleven values are listed value by value; span < 0 guards an inverted range.
  if (span >= 0 && span <= 10) {
    // Runs of values with the same note read as one: "3-6 no design".
    std::string labels;
    bool any = false;
    for (int64_t v = d.min; v <= d.max;) {
      stored[index] = v;
      const std::string note = valueNote(type, index, stored.data());
      int64_t last = v;
      // The run grows while the next value has the same non-empty note; an empty note never starts
      // a run, so unnamed values are listed one by one.
      while (last < d.max) {
        stored[index] = last + 1;
        if (note.empty() || valueNote(type, index, stored.data()) != note) break;
        ++last;
      }
      any = any || !note.empty();
      labels += (labels.empty() ? "" : ", ") + std::to_string(v) +
                (last > v ? "-" + std::to_string(last) : "") + (note.empty() ? "" : " " + note);
      v = last + 1;
    }
    // If no value in the small range had a note, the list would hold only bare numbers, so the min
    // .. max form below is used instead.
    if (any) return labels;
  }
  stored[index] = d.min;
  const std::string lo = valueNote(type, index, stored.data());
  stored[index] = d.max;
  const std::string hi = valueNote(type, index, stored.data());
  if (lo.empty() && hi.empty()) return "";
  // "0 Hz .. 10000 Hz" reads as "0 .. 10000 Hz".
  const size_t a = lo.find(' '), b = hi.find(' ');
  if (a != std::string::npos && b != std::string::npos && lo.substr(a) == hi.substr(b)) {
    return lo.substr(0, a) + " .. " + hi;
  }
  return lo + " .. " + hi;
}

}  // namespace

std::string parameterReference() {
  std::string out;
  out +=
      "Every parameter is written as its stored integer. What it does: its effect and unit (N "
      "in a row that covers several numbered parameters is the number in the name); Range: "
      "the range the node is made for; Field: what the stream field can hold (a larger value is "
      "stored and warned "
      "about); Scale: value = stored x scale; Mod: modulatable, written as `{value, key, low, "
      "high}`; Reads as: units and names for the values, as decompiled sources show them in "
      "comments (envelope times with timeScale 1 s).\n";
  // Types with neither a name nor parameters are skipped; the closing paragraph covers them.
  for (int32_t type = kFirstNodeType; type < kFirstNodeType + kNodeTypeCount; ++type) {
    const char* name = nodeTypeName(type);
    const int count = paramCount(type);
    if (name == nullptr && count == 0) continue;
    out += "\n### " +
           (name != nullptr ? std::string(name) + " (" + std::to_string(type) + ")"
                            : "Type " + std::to_string(type)) +
           "\n\n";
    const int inputs = inputCount(type);
    if (inputs == 0) {
      out += "No inputs read.\n\n";
    } else {
      out += "| Input | Carries | Unconnected |\n|---|---|---|\n";
      for (int k = 0; k < inputs; ++k) {
        const InputInfo& in = inputInfo(type, k);
        out += "| " + std::to_string(k) + " | " + in.meaning + " | " + in.unconnected + " |\n";
      }
      out += "\n";
    }
    if (count == 0) {
      out += "No parameters.\n";
      continue;
    }
    out += "| # | Parameter | What it does | Range | Field | Scale | Mod | Reads as |\n";
    out += "|---|---|---|---|---|---|---|---|\n";
    const ParamDescriptor* d = descriptors(type);
    for (int i = 0; i < count;) {
      int last = i;
      // Grouping applies only when the name ends in digits (s differs from the name). It takes the
      // following parameters with the same stem and an equal descriptor, so parameters 4..11 named
      // harmonicLevel1 .. harmonicLevel8 become one row 4-11.
      const std::string s = stem(paramName(type, i));
      while (last + 1 < count && s != paramName(type, i) && stem(paramName(type, last + 1)) == s &&
             sameDescriptor(d[last + 1], d[i])) {
        ++last;
      }
      const std::string index =
          last == i ? std::to_string(i) : std::to_string(i) + "-" + std::to_string(last);
      const std::string names =
          last == i ? std::string(paramName(type, i))
                    : std::string(paramName(type, i)) + " .. " + paramName(type, last);
      // Meaning and Reads as come from the group's first parameter; Field shows
      // lowestStored..highestStored, what the stream field can hold.
      out += "| " + index + " | " + names + " | " + paramMeaning(type, i) + " | " +
             std::to_string(d[i].min) + ".." + std::to_string(d[i].max) + " | " +
             std::to_string(lowestStored(d[i])) + ".." + std::to_string(highestStored(d[i])) +
             " | " + scaleText(d[i].scale) + " | " + (d[i].modulatable ? "yes" : "") + " | " +
             shownAs(type, i) + " |\n";
      i = last + 1;
    }
  }
  out +=
      "\nAll other type numbers from 512 to 767 have no name and no parameters; write them "
      "by number. Node types without processing output silence.\n";
  return out;
}

}  // namespace synth::songsource
