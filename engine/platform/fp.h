// Floating-point environment of the engine's threads.
//
// The main thread loads the song rounding toward zero (arithmetic and every
// conversion to an integer); the rendering thread, the workers and the device
// thread round to nearest, ties to even. Conversions that "follow the thread's
// rounding rule" go through roundByThreadRule(); explicit truncations are
// written as static_cast.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace synth {

// Switches the calling thread to round toward zero (the loading thread).
void setRoundTowardZero();
// Switches the calling thread to round to nearest, ties to even.
void setRoundToNearest();

// Sets a rounding mode for a scope and restores the previous one after it.
class ScopedRounding {
 public:
  explicit ScopedRounding(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
  ~ScopedRounding() { std::fesetround(saved_); }
  ScopedRounding(const ScopedRounding&) = delete;
  ScopedRounding& operator=(const ScopedRounding&) = delete;

 private:
  int saved_;
};

// Whether the calling thread rounds to nearest (a rendering thread).
inline bool roundsToNearest() { return std::fegetround() == FE_TONEAREST; }

// Integer conversion by the calling thread's rounding mode: truncation on the
// loading thread, to nearest (ties to even) on the rendering threads.
inline int32_t roundByThreadRule(double x) { return static_cast<int32_t>(std::lrint(x)); }
// The same conversion, kept in floating point (no integer range limit).
inline double roundByThreadRuleF(double x) { return std::nearbyint(x); }

// Whether this thread flushes denormals in vector arithmetic (the workers do;
// only the reverb's comb bank consults it).
bool threadFlushesVectorDenormals();
void setThreadFlushesVectorDenormals(bool on);

// Sets FTZ and DAZ in MXCSR for a scope when `enable` is true and restores the
// previous control word afterwards.
class ScopedVectorDenormalFlush {
 public:
  explicit ScopedVectorDenormalFlush(bool enable);
  ~ScopedVectorDenormalFlush();
  ScopedVectorDenormalFlush(const ScopedVectorDenormalFlush&) = delete;
  ScopedVectorDenormalFlush& operator=(const ScopedVectorDenormalFlush&) = delete;

 private:
  bool enabled_;
  unsigned saved_ = 0;
};

}  // namespace synth
