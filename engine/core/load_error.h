// The error every loader stage reports for a malformed song stream.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace synth {

class LoadError : public std::runtime_error {
 public:
  // field: what was being read ("trackCount", "graph format byte", ...);
  // offset: byte offset in the stream where the bad value (or the end) is.
  LoadError(std::string field, size_t offset, const std::string& what)
      : std::runtime_error(what + " (" + field + " at byte " + std::to_string(offset) + ")"),
        field_(std::move(field)),
        offset_(offset) {}

  const std::string& field() const { return field_; }
  size_t offset() const { return offset_; }

 private:
  std::string field_;
  size_t offset_;
};

// A graph whose format byte is not 2: the programs end with status -1 for it,
// the library reports it like any other load error.
class GraphFormatError : public LoadError {
 public:
  using LoadError::LoadError;
};

}  // namespace synth
