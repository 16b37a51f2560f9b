// Constants the engine computes with, each defined once.
//
// Single precision: most fractions the engine multiplies by are stored as the
// float nearest to them, f(x), and widened to double where they meet a double
// operand. f(1/44100) is 2.2675736545352265e-05, not 1/44100 =
// 2.2675736961451248e-05; the difference reaches the low bits of every sample,
// so the float, not the exact fraction, is the constant. Each is written out as
// the exact decimal of its float and checked against the fraction it rounds.
// The checks are constant evaluations, rounded to nearest whatever the thread's
// mode: a value computed at run time (1.0f / 255.0f under a toward-zero mode,
// say) may give a different float, which is why the code uses these names
// rather than spelling the division out.
#pragma once

#include <numbers>

namespace synth {

// --- Rounded to single precision -------------------------------------------

inline constexpr float kSampleSeconds = 2.2675736545352265e-05f;  // f(1/44100): one sample, s
inline constexpr float kSemitoneOctaves = 0.0833333358168602f;    // f(1/12): a semitone, octaves
inline constexpr float kOneOver255 = 0.003921568859368563f;       // f(1/255): byte to 0..1
inline constexpr float kOneOver127 = 0.007874015718698502f;       // f(1/127): 0..127 to 0..1
inline constexpr float kFourOver255 = 0.01568627543747425f;       // f(4/255)
inline constexpr float kOneOver63 = 0.01587301678955555f;         // f(1/63)
inline constexpr float kOneOver62 = 0.016129031777381897f;        // f(1/62)
inline constexpr float kOneOver32767 = 3.0518509447574615e-05f;   // f(1/32767)
inline constexpr float kHundredth = 0.009999999776482582f;        // f(0.01)
inline constexpr float kTenth = 0.10000000149011612f;             // f(0.1)
inline constexpr float kThousandth = 0.0010000000474974513f;      // f(0.001)
inline constexpr float kPiF = 3.1415927410125732f;                // f(pi)

static_assert(kSampleSeconds == static_cast<float>(1.0 / 44100.0));
static_assert(kSemitoneOctaves == static_cast<float>(1.0 / 12.0));
static_assert(kOneOver255 == static_cast<float>(1.0 / 255.0));
static_assert(kOneOver127 == static_cast<float>(1.0 / 127.0));
static_assert(kFourOver255 == static_cast<float>(4.0 / 255.0));
static_assert(kOneOver63 == static_cast<float>(1.0 / 63.0));
static_assert(kOneOver62 == static_cast<float>(1.0 / 62.0));
static_assert(kOneOver32767 == static_cast<float>(1.0 / 32767.0));
static_assert(kHundredth == static_cast<float>(0.01));
static_assert(kTenth == static_cast<float>(0.1));
static_assert(kThousandth == static_cast<float>(0.001));
static_assert(kPiF == static_cast<float>(std::numbers::pi));

// --- Double precision ------------------------------------------------------

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;  // exact: a power of two times pi

static_assert(kPi == 3.141592653589793);
static_assert(kTwoPi == 6.283185307179586);

}  // namespace synth
