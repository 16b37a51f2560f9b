/*
 * Formats durations and reports how much of a known total of units is done. On a terminal, each
 * update redraws a fixed-width bar in place using a carriage return. Otherwise a line is printed
 * only when the completed tenth changes. Both modes estimate the time left by assuming each
 * remaining unit takes as long as the done ones took on average. end closes the bar's line only if
 * a bar was drawn, so finish, or end after a failure, leaves later output on a line of its own.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace synthtool {

namespace {

constexpr int kBarWidth = 30;  // characters

std::string timeLeft(int64_t done, int64_t total, double elapsed) {
  if (done <= 0) return "--:--";
  // Example: 25 of 100 units done after 10 s gives 10 * 75 / 25 = 30 s, shown as "0:30".
  return formatDuration(elapsed * static_cast<double>(total - done) / static_cast<double>(done));
}

}  // namespace

std::string formatDuration(double seconds) {
  // Negative input shows as zero, and rounding means 59.6 s prints as "1:00".
  const int64_t s = std::llround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return buf;
}

Progress::Progress(std::FILE* out, int64_t total, bool terminal)
    : out_(out), total_(total), terminal_(terminal) {}

void Progress::update(int64_t done, double elapsed) {
  if (out_ == nullptr) return;
  // done equal to total_ gives 100; total_ must be nonzero here and on the bar and tenth lines.
  const int percent = static_cast<int>(done * 100 / total_);
  if (terminal_) {
    // Example: 50 of 200 fills 7 of the 30 cells, and resize pads the other 23 with '-'.
    const int filled = static_cast<int>(done * kBarWidth / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '-');
    std::fprintf(out_, "\r[%s] %3d%%  %s elapsed, %s left ", bar.c_str(), percent,
                 formatDuration(elapsed).c_str(), timeLeft(done, total_, elapsed).c_str());
    drawn_ = true;
  } else {
    const int tenth = static_cast<int>(done * 10 / total_);
    // lastTenth_ starts at -1, so the first update always prints, even at tenth 0.
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    std::fprintf(out_, "rendering: %3d%% (%lld of %lld blocks), %s elapsed, %s left\n", percent,
                 static_cast<long long>(done), static_cast<long long>(total_),
                 formatDuration(elapsed).c_str(), timeLeft(done, total_, elapsed).c_str());
  }
  std::fflush(out_);
}

void Progress::finish(int64_t done, double elapsed) {
  update(done, elapsed);
  end();
}

void Progress::end() {
  if (out_ != nullptr && terminal_ && drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
  }
}

}  // namespace synthtool
