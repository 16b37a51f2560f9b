// Files the programs and tools read: a regular file, or a FIFO read to its
// end. A directory, a device or a socket is refused with a message naming
// it, before anything is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/output_file.h"

namespace synth::io {

// Opens `path` for reading; the caller closes the descriptor. Throws
// FileError ("cannot read X: it is a directory", "... Permission denied").
int openInputFile(const std::string& path);

// The whole file. Throws FileError.
std::vector<uint8_t> readInputFile(const std::string& path);

}  // namespace synth::io
