// The floating-point environment of a library call: the caller's is saved,
// the engine's set for the call, and the caller's restored afterwards.
#pragma once

#include <cfenv>

namespace synth::library {

class EngineFpEnvironment {
 public:
  // Sets `roundingMode` (FE_TOWARDZERO for loading, FE_TONEAREST for
  // rendering) and clears flush-to-zero and denormals-are-zero.
  explicit EngineFpEnvironment(int roundingMode);
  // Restores the caller's rounding mode and control bits; exception flags
  // raised during the call are left as the caller had them.
  ~EngineFpEnvironment();
  EngineFpEnvironment(const EngineFpEnvironment&) = delete;
  EngineFpEnvironment& operator=(const EngineFpEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace synth::library
