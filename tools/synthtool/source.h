// The song source language as the tool uses it: compiling source text to a
// stream and turning a stream back into source text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace synthtool {

struct CompiledSource {
  std::vector<uint8_t> stream;
  std::vector<std::string> trackNames;  // one per track, in track order
  std::vector<std::string> orderNames;  // the order list: one pattern name per entry
};

// Compiles source text; `path` names the file in messages. Throws ToolError
// naming the file, line and column of what is wrong.
CompiledSource compileSongSource(const std::string& text, const std::string& path);

// Source text of a stream; `path` names the file in messages. Throws
// ToolError when the stream cannot be read.
std::string decompileSongStream(std::span<const uint8_t> stream, const std::string& path);

}  // namespace synthtool
