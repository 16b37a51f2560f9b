// Spectral pad generator: the node's state record and constants, shared with
// its tests and benchmarks.
#pragma once

#include <complex>
#include <cstdint>

#include "engine/graph/constants.h"
#include "engine/nodes/params.h"

namespace synth {

inline constexpr int kPadTableSize = 262144;            // 2^18 samples and transform points
inline constexpr int kPadHalfSize = kPadTableSize / 2;  // bins of the positive half
inline constexpr double kPadBaseFrequency = 130.80999755859375;  // Hz, f(130.81): harmonic 1
inline constexpr double kPadProfileCutoff = 14.71280603;         // (x/b)^2 above this: band is 0
inline constexpr double kPadPeakScale = 1.4142;                  // table peak becomes 1/1.4142
inline constexpr double kPadMinPeak = 9.999999747378752e-06;  // f(1e-5): smallest peak divided by

// Per node. The two big arrays come from the loader's allocator at the first
// initialisation; the graph engine keeps this record across re-initialisation,
// so later initialisations rebuild the table in place.
struct SpectralPadState {
  std::complex<double>* spectrum;  // kPadTableSize bins, one-sided (upper half 0)
  std::complex<double>* table;     // kPadTableSize samples; real parts in -0.7071..0.7071, imag 0
  double phase[kMaxVoices];  // read position per voice, table samples (0..2^18 at block start)
};

}  // namespace synth
