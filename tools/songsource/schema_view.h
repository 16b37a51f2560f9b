// What the song source needs to know about a parameter, derived from the
// node-type records (engine/nodes/registry.h): the one place ranges, widths,
// modulation flags, meanings, units and value labels are defined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/graph/node.h"

namespace synth::songsource {

// Bytes of a parameter's field in the stream (1, 2 or 4).
int fieldBytes(const ParamDescriptor& d);
// The stored integers (min + raw) the field can hold: min .. min + 2^(8*bytes) - 1.
int64_t lowestStored(const ParamDescriptor& d);
int64_t highestStored(const ParamDescriptor& d);

// The stored integer an omitted parameter (or modulation bound) takes: 0
// when the range holds it, else the lowest value of the range.
int64_t neutralStored(const ParamDescriptor& d);

// Stored integers of modulation bounds: min + 0 .. min + 65535.
inline constexpr int64_t kModBoundMax = 65535;

// The type's name, or "type N" with its number for the unnamed types.
std::string typeLabel(int32_t type);
// The node type with this name (as nodeTypeName gives it), if any.
std::optional<int32_t> nodeTypeByName(std::string_view name);
// Index of the parameter with this name (as paramName gives it), or -1.
int paramIndexByName(int32_t type, std::string_view name);

// A short note for a stored value, shown as a comment after it in
// decompiled sources ("2000 Hz", "saw", "0.25 s"); empty when there is
// nothing to add. `stored` holds the stored integers of all the node's
// parameters (some notes combine two, e.g. envelope times and timeScale).
std::string valueNote(int32_t type, int index, const int64_t* stored);

}  // namespace synth::songsource
