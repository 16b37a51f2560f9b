// Numeric helpers shared by the node types.
#pragma once

#include <cmath>

#include "engine/graph/constants.h"

namespace synth {

// Rounds to single precision (the f() of the formulas).
inline float f32(double x) { return static_cast<float>(x); }

// Float maximum and minimum: ties and a NaN in either argument give b.
inline float fmaxTie(float a, float b) { return a > b ? a : b; }
inline float fminTie(float a, float b) { return a < b ? a : b; }
inline double fmaxTie(double a, double b) { return a > b ? a : b; }
inline double fminTie(double a, double b) { return a < b ? a : b; }

// r = fmod(x, 1); r for x >= 0, 1 - |r| for x < 0 (a negative whole number
// gives exactly 1).
inline double wrapUnit(double x) {
  const double r = std::fmod(x, 1.0);
  return x >= 0.0 ? r : 1.0 - std::fabs(r);
}

// f(f(y) + guard) - guard: magnitudes far below 2^-80 become exactly 0.
inline double flushDenormal(double y) {
  return static_cast<double>(static_cast<float>(static_cast<double>(static_cast<float>(y)) +
                                                kDenormalGuard)) -
         kDenormalGuard;
}

// Four-point Catmull-Rom cubic through y(-1), y0, y1, y2 at fraction t.
inline double catmullRom(double ym1, double y0, double y1, double y2, double t) {
  return y0 + 0.5 * t *
                  ((y1 - ym1) +
                   t * ((2.0 * ym1 - 5.0 * y0 + 4.0 * y1 - y2) + t * (3.0 * (y0 - y1) + y2 - ym1)));
}

}  // namespace synth
