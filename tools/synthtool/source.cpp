#include "source.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>

#include "cli.h"
#include "engine/core/load_error.h"
#include "tools/songsource/song_source.h"

namespace synthtool {

namespace {

namespace songsource = synth::songsource;

// The track names of a source that compiled (tracks[i].name) and its order
// list.
void namesOf(const std::string& text, CompiledSource& out) {
  try {
    const YAML::Node root = YAML::Load(text);
    for (const YAML::Node& t : root["tracks"])
      out.trackNames.push_back(t["name"].as<std::string>(""));
    for (const YAML::Node& e : root["order"]) out.orderNames.push_back(e.as<std::string>(""));
  } catch (const YAML::Exception&) {
    // The compiler accepted it; without names tracks and order entries go by number.
    out.trackNames.clear();
    out.orderNames.clear();
  }
}

}  // namespace

CompiledSource compileSongSource(const std::string& text, const std::string& path) {
  CompiledSource out;
  try {
    songsource::CompileResult result = songsource::compileSong(text, path);
    // Warnings: the song loads but some part cannot sound as written.
    for (const songsource::Diagnostic& w : result.warnings) {
      std::fprintf(stderr, "%s\n", w.text().c_str());
    }
    out.stream = std::move(result.stream);
  } catch (const songsource::SourceError& e) {
    // The first error names the file, line and column; one line is enough to
    // find it.
    throw ToolError(e.diagnostics().empty() ? path + ": " + e.what()
                                            : e.diagnostics().front().text());
  }
  namesOf(text, out);
  return out;
}

std::string decompileSongStream(std::span<const uint8_t> stream, const std::string& path) {
  try {
    return songsource::decompileSong(stream);
  } catch (const synth::LoadError& e) {
    throw ToolError(path + ": " + e.what());
  }
}

}  // namespace synthtool
