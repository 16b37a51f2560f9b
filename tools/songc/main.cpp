// songc: the song compiler.
//   songc compile IN.yaml -o OUT.bin [--werror]   source -> song stream
//   songc decompile IN.bin -o OUT.yaml            song stream -> source
//   songc reference                               parameter reference (Markdown)
// "-o -" writes to standard output. Exit status 0 on success, 1 when the
// input has errors (or warnings, with --werror), 2 on a usage error.
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "engine/song/load_error.h"
#include "tools/songsource/song_source.h"

namespace {

int usage() {
  std::cerr << "usage: songc compile IN.yaml -o OUT.bin [--werror]\n"
               "       songc decompile IN.bin -o OUT.yaml\n"
               "       songc reference\n";
  return 2;
}

bool readFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes through a temporary file so that a failed run leaves no partial output.
bool writeFile(const std::string& path, const void* data, size_t size) {
  if (path == "-") {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(std::cout);
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace synth::songsource;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string command = args[0];
  std::string in, out;
  bool werror = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else if (args[i] == "--werror") {
      werror = true;
    } else if (in.empty() && !args[i].empty() && args[i][0] != '-') {
      in = args[i];
    } else {
      return usage();
    }
  }

  if (command == "reference") {
    if (!in.empty()) return usage();
    std::cout << parameterReference();
    return 0;
  }
  if ((command != "compile" && command != "decompile") || in.empty() || out.empty()) return usage();

  std::string data;
  if (!readFile(in, data)) {
    std::cerr << in << ": error: cannot read the file\n";
    return 1;
  }

  if (command == "compile") {
    try {
      const CompileResult result = compileSong(data, in, CompileOptions{werror});
      for (const Diagnostic& w : result.warnings) std::cerr << w.text() << "\n";
      if (!writeFile(out, result.stream.data(), result.stream.size())) {
        std::cerr << out << ": error: cannot write the file\n";
        return 1;
      }
    } catch (const SourceError& e) {
      for (const Diagnostic& d : e.diagnostics()) std::cerr << d.text() << "\n";
      return 1;
    }
    return 0;
  }

  try {
    const std::vector<uint8_t> stream(data.begin(), data.end());
    const std::string text = decompileSong(stream);
    if (!writeFile(out, text.data(), text.size())) {
      std::cerr << out << ": error: cannot write the file\n";
      return 1;
    }
  } catch (const synth::LoadError& e) {
    std::cerr << in << ": error: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << in << ": error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
