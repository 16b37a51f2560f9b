/*
 * Derives from a parameter descriptor what the stream can hold and how a stored integer reads for
 * people. A shown value is the stored integer times scale. valueNote turns it into a number with a
 * unit, a label, or a reading against another parameter, which is why it takes the node's whole
 * stored array.
 */
#include "tools/songsource/schema_view.h"

#include <cfenv>
#include <cmath>
#include <cstdio>

#include "engine/core/stream_reader.h"
#include "engine/platform/fp.h"

namespace synth::songsource {

int fieldBytes(const ParamDescriptor& d) {
  // The width rule is evaluated as the loader evaluates it.
  ScopedRounding tz(FE_TOWARDZERO);
  // Rounds the width up to whole bytes: a width of 9 gives (8 >> 3) + 1 = 2.
  return ((fieldWidth(d.min, d.max) - 1) >> 3) + 1;
}

int64_t lowestStored(const ParamDescriptor& d) { return d.min; }

int64_t highestStored(const ParamDescriptor& d) {
  // The field holds offsets from min up to 2^(8 x bytes) - 1: with min -10 and one byte, the
  // highest is 245.
  return static_cast<int64_t>(d.min) + ((int64_t{1} << (8 * fieldBytes(d))) - 1);
}

// Zero when the range contains it, else the minimum; e.g. a range of 20..100 gives 20.
int64_t neutralStored(const ParamDescriptor& d) { return d.min <= 0 && d.max >= 0 ? 0 : d.min; }

std::string typeLabel(int32_t type) {
  const char* name = nodeTypeName(type);
  return name != nullptr ? std::string(name) : "type " + std::to_string(type);
}

std::optional<int32_t> nodeTypeByName(std::string_view name) {
  for (int32_t t = kFirstNodeType; t < kFirstNodeType + kNodeTypeCount; ++t) {
    const char* n = nodeTypeName(t);
    if (n != nullptr && name == n) return t;
  }
  return std::nullopt;
}

int paramIndexByName(int32_t type, std::string_view name) {
  for (int i = 0; i < paramCount(type); ++i) {
    if (name == paramName(type, i)) return i;
  }
  return -1;
}

namespace {

std::string number(double v) {
  char buf[32];
  // Six digits read well; large values (Constant) need more to show them whole.
  std::snprintf(buf, sizeof buf, std::fabs(v) < 1e5 ? "%.6g" : "%.10g", v);
  return buf;
}

double valueOf(int32_t type, int index, int64_t stored) {
  return static_cast<double>(stored) * static_cast<double>(descriptors(type)[index].scale);
}

std::string withUnit(const std::string& text, const char* unit) {
  return unit != nullptr && unit[0] != '\0' ? text + " " + unit : text;
}

}  // namespace

std::string valueNote(int32_t type, int index, const int64_t* stored) {
  const ValueReading& r = descriptors(type)[index].reads;
  const double value = valueOf(type, index, stored[index]);
  switch (r.kind) {
    case ValueReading::kNumber:
      return withUnit(number(value * r.factor), r.unit);
    case ValueReading::kLabels: {
      int64_t i = stored[index] - r.labelBase;
      // With lastLabelCoversAbove set, values past the labels take the last one: labelBase 0,
      // three labels and stored 5 give label 2. Any other index outside the labels gives no note.
      if (r.lastLabelCoversAbove && i >= r.labelCount) i = r.labelCount - 1;
      return i >= 0 && i < r.labelCount ? r.labels[i] : "";
    }
    case ValueReading::kTimesParam:
      return number(value) + " x " + paramName(type, r.other) + " = " +
             withUnit(number(value * valueOf(type, r.other, stored[r.other])), r.unit);
    case ValueReading::kPowerOfTwo:
      return std::string(r.unit) + " " + number(std::pow(2.0, value * r.factor));
    case ValueReading::kUnset:
    case ValueReading::kPlain:
      break;
  }
  return "";
}

}  // namespace synth::songsource
