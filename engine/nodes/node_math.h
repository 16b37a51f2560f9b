// Numeric helpers shared by the node types.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/graph/constants.h"

// Kernels whose sample loops gain most from newer instructions (a floor in
// one instruction, wider vectors) are compiled twice in the release build:
// for the baseline x86-64 processor and for x86-64-v3. The program runs the
// copy its processor supports. Both copies come from the same source under
// the same floating-point rules (dynamic rounding honoured, nothing fused or
// reassociated), so they give the same bits; the other builds compile the
// baseline copy alone.
#if defined(SYNTH_KERNEL_CLONES) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SYNTH_CLONED_KERNEL __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define SYNTH_CLONED_KERNEL
#endif

namespace synth {

// Rounds to single precision (the f() of the formulas).
inline float f32(double x) { return static_cast<float>(x); }

// Float maximum and minimum: ties and a NaN in either argument give b.
inline float fmaxTie(float a, float b) { return a > b ? a : b; }
inline float fminTie(float a, float b) { return a < b ? a : b; }
inline double fmaxTie(double a, double b) { return a > b ? a : b; }
inline double fminTie(double a, double b) { return a < b ? a : b; }

// std::fmod(x, m) for a positive finite m, without the library call when the
// quotient is 0 or 1: x itself for 0 <= x < m, x - m for m <= x < 2m (exact:
// the operands are within a factor of two of each other).
inline double fmodSmallQuotient(double x, double m) {
  if (x >= 0.0) {
    if (x < m) return x;
    if (x < 2.0 * m) return x - m;
  }
  return std::fmod(x, m);
}

// std::fmod(x, m) for m a power of two, without the library call for
// 0 <= x < 2^52: x - floor(x / m) * m, where the division, the floor, the
// product and the difference are all exact. A zero remainder takes the sign
// of x, as the library's does.
inline double fmodPowerOfTwo(double x, double m) {
  if (x >= 0.0 && x < 4503599627370496.0) {
    const double r = x - std::floor(x / m) * m;
    return r == 0.0 ? std::copysign(0.0, x) : r;
  }
  return std::fmod(x, m);
}

// r = fmod(x, 1); r for x >= 0, 1 - |r| for x < 0 (a negative whole number
// gives exactly 1).
inline double wrapUnit(double x) {
  const double r = fmodPowerOfTwo(x, 1.0);
  return x >= 0.0 ? r : 1.0 - std::fabs(r);
}

// f(f(y) + guard) - guard: magnitudes far below 2^-80 become exactly 0.
inline double flushDenormal(double y) {
  return static_cast<double>(
             static_cast<float>(static_cast<double>(static_cast<float>(y)) + kDenormalGuard)) -
         kDenormalGuard;
}

// flushDenormal(y), with f() of the result in `rounded`. kNearest: the thread
// rounds to nearest, and the usual magnitudes skip the guard's round trip.
// From |f(y)| >= 2^-76 on, the guard (2^-103) is less than a sixteenth of a
// unit in the last place of f(y): adding it and rounding to single precision
// gives f(y) back, so the flush is f(y) - guard, which rounds to f(y) again.
template <bool kNearest>
inline double flushDenormalRounded(double y, float& rounded) {
  if constexpr (kNearest) {
    const float f = static_cast<float>(y);
    if (std::fabs(f) >= 0x1p-76f) {
      rounded = f;
      return static_cast<double>(f) - kDenormalGuard;
    }
  }
  const double r = flushDenormal(y);
  rounded = static_cast<float>(r);
  return r;
}

// Whether every sample of a mono block has the same bits as the first: a
// function of the samples then gives the same value for each of them.
inline bool isBlockConstant(const float* x) {
  uint32_t first;
  std::memcpy(&first, x, sizeof first);
  for (int i = 1; i < kBlockFrames; ++i) {
    uint32_t b;
    std::memcpy(&b, x + i, sizeof b);
    if (b != first) return false;
  }
  return true;
}

// Four-point Catmull-Rom cubic through y(-1), y0, y1, y2 at fraction t.
inline double catmullRom(double ym1, double y0, double y1, double y2, double t) {
  return y0 + 0.5 * t *
                  ((y1 - ym1) +
                   t * ((2.0 * ym1 - 5.0 * y0 + 4.0 * y1 - y2) + t * (3.0 * (y0 - y1) + y2 - ym1)));
}

}  // namespace synth
