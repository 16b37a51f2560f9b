#include "source.h"

#include "cli.h"

namespace synthtool {

// The song source library is not part of this build yet.
bool songSourceAvailable() { return false; }

CompiledSource compileSongSource(const std::string&, const std::string& path) {
  throw ToolError(path + ": song source (YAML) cannot be read by this build");
}

std::string decompileSongStream(std::span<const uint8_t>, const std::string& path) {
  throw ToolError(path + ": song source (YAML) cannot be written by this build");
}

}  // namespace synthtool
