/*
 * Turns the stream's integers into parameter values and back, and moves modulatable parameters
 * between their bounds. Each function walks the type's descriptor list up to its scale-0
 * terminator, so reading, writing and modulating visit the same parameters in the same order.
 */
#include "engine/graph/node.h"

#include <string>

#include "engine/core/stream_reader.h"
#include "engine/core/stream_writer.h"

namespace synth {

void setParameterRaw(Node& node, int i, uint32_t raw) {
  const ParamDescriptor& d = descriptors(node.type)[i];
  ParamSlot& slot = node.params[i];
  slot.raw = raw;
  // The sum is exact as a 64-bit integer; product and conversion follow the
  // thread's rounding.
  const int64_t stored = static_cast<int64_t>(d.min) + static_cast<int64_t>(raw);
  // For example, min -64, raw 100 and scale 0.5 give a stored value of 36 and a value of 18.
  slot.value = static_cast<float>(static_cast<double>(stored) * static_cast<double>(d.scale));
}

void readParameters(Node& node, StreamReader& reader) {
  const ParamDescriptor* d = descriptors(node.type);
  for (int i = 0; d[i].scale != 0.0f; ++i) {
    ParamSlot& slot = node.params[i];
    const char* name = paramName(node.type, i);
    setParameterRaw(node, i,
                    reader.readField(static_cast<uint8_t>(fieldWidth(d[i].min, d[i].max)), name));
    // A modulatable parameter is followed by a zigzag key and two 16-bit bounds, in the order
    // writeParameters emits them. The bounds arrive as 0..65535.
    if (d[i].modulatable) {
      slot.modKey = reader.readZigzag(name);
      slot.modLow = static_cast<int32_t>(reader.readField(16, name));
      slot.modHigh = static_cast<int32_t>(reader.readField(16, name));
    }
  }
}

void writeParameters(const Node& node, StreamWriter& writer) {
  const ParamDescriptor* d = descriptors(node.type);
  for (int i = 0; d[i].scale != 0.0f; ++i) {
    const ParamSlot& slot = node.params[i];
    writer.field(slot.raw, fieldWidth(d[i].min, d[i].max));
    if (d[i].modulatable) {
      writer.zigzag(slot.modKey);
      writer.field(static_cast<uint32_t>(slot.modLow), 16);
      writer.field(static_cast<uint32_t>(slot.modHigh), 16);
    }
  }
}

void modulate(Node& node, int32_t key, float x) {
  const ParamDescriptor* d = descriptors(node.type);
  for (int i = 0; d[i].scale != 0.0f; ++i) {
    if (!d[i].modulatable) continue;
    ParamSlot& slot = node.params[i];
    if (slot.modKey != key) continue;
    // For example, low 0, high 100 and x 0.25 give t = 25; with min 0 and scale 0.01 the value is
    // 0.25. t is not rounded, so positions fall between stored integers. raw is left unchanged, so
    // writeParameters still writes the loaded integer.
    const float t = static_cast<float>(static_cast<double>(slot.modLow) +
                                       static_cast<double>(slot.modHigh - slot.modLow) *
                                           static_cast<double>(x));
    const float u = static_cast<float>(static_cast<double>(d[i].min) + static_cast<double>(t));
    slot.value = static_cast<float>(static_cast<double>(d[i].scale) * static_cast<double>(u));
  }
}

}  // namespace synth
