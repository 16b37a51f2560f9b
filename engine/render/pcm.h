// Conversion of finished output samples to 16-bit values.
#pragma once

#include <cmath>
#include <cstdint>

namespace synth {

// x * 32767 rounded by the calling thread's rule (to nearest, ties to even,
// on the rendering thread), clamped to -32767..32767; NaN gives 0. The result
// is integral, held as a float as the song buffer stores it.
inline float pcmValue(float x) {
  const double v = static_cast<double>(x) * 32767.0;
  if (std::isnan(v)) return 0.0f;
  if (v >= 32767.0) return 32767.0f;
  if (v <= -32767.0) return -32767.0f;
  return static_cast<float>(std::nearbyint(v));
}

}  // namespace synth
