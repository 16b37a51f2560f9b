// Render progress on stderr: a bar redrawn in place on a terminal, plain
// lines at every tenth of the work otherwise (logs, pipes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace synthtool {

// "m:ss", or "h:mm:ss" from an hour on.
std::string formatDuration(double seconds);

class Progress {
 public:
  // A null `out` shows nothing (--quiet).
  Progress(std::FILE* out, int64_t total, bool terminal);

  // `done` of `total` units after `elapsed` seconds.
  void update(int64_t done, double elapsed);
  // Shows the final state and ends the display.
  void finish(int64_t done, double elapsed);
  // Ends the bar's line, so that what follows starts on a line of its own.
  void end();

 private:
  std::FILE* out_;
  int64_t total_;
  bool terminal_;
  int lastTenth_ = -1;  // plain mode: last tenth reported
  bool drawn_ = false;
};

}  // namespace synthtool
