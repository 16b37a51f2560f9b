#include "engine/io/wav_file.h"

#include "engine/io/output_file.h"
#include "engine/render/wav.h"

namespace synth::io {

bool writeWav16(const std::string& path, std::span<const int16_t> interleaved, std::string* error) {
  try {
    OutputFile out(path);
    const auto header = wavHeader16(static_cast<uint32_t>(interleaved.size() * sizeof(int16_t)));
    out.write(header.data(), header.size());
    // Samples are little-endian in the file, as on the machines we build for.
    out.write(interleaved.data(), interleaved.size() * sizeof(int16_t));
    out.commit();
    return true;
  } catch (const FileError& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace synth::io
