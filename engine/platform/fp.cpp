#include "engine/platform/fp.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define SYNTH_HAVE_MXCSR 1
#endif

namespace synth {

namespace {
thread_local bool tFlushVectorDenormals = false;
}

void setRoundTowardZero() { std::fesetround(FE_TOWARDZERO); }
void setRoundToNearest() { std::fesetround(FE_TONEAREST); }

bool threadFlushesVectorDenormals() { return tFlushVectorDenormals; }
void setThreadFlushesVectorDenormals(bool on) { tFlushVectorDenormals = on; }

ScopedVectorDenormalFlush::ScopedVectorDenormalFlush(bool enable) : enabled_(enable) {
#ifdef SYNTH_HAVE_MXCSR
  if (enabled_) {
    saved_ = _mm_getcsr();
    // FTZ (bit 15) and DAZ (bit 6).
    _mm_setcsr(saved_ | 0x8040u);
  }
#endif
}

ScopedVectorDenormalFlush::~ScopedVectorDenormalFlush() {
#ifdef SYNTH_HAVE_MXCSR
  // Restore the control bits only; exception flags raised in the scope stay
  // raised, as they would without the scope.
  constexpr unsigned kFlags = 0x3Fu;
  if (enabled_) _mm_setcsr((_mm_getcsr() & kFlags) | (saved_ & ~kFlags));
#endif
}

}  // namespace synth
