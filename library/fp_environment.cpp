#include "library/fp_environment.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define SYNTH_HAVE_MXCSR 1
#endif

namespace synth::library {

EngineFpEnvironment::EngineFpEnvironment(int roundingMode) {
  std::fegetenv(&saved_);
  std::fesetround(roundingMode);
#ifdef SYNTH_HAVE_MXCSR
  // FTZ (bit 15) and DAZ (bit 6) off: the engine's threads never run with
  // them, except the ordinary tracks' vector code, which sets them itself.
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
#endif
}

EngineFpEnvironment::~EngineFpEnvironment() { std::fesetenv(&saved_); }

}  // namespace synth::library
