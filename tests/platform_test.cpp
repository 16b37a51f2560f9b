/*
 * Checks the floating-point rounding each thread works under, the auto-reset Event with waitAll,
 * and the contents of the constant signals.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <thread>

#include "engine/graph/constant_signals.h"
#include "engine/platform/fp.h"
#include "engine/platform/threads.h"

namespace synth {
namespace {

TEST(Rounding, LoadingThreadTruncatesStartedThreadRoundsToNearestEven) {
  ScopedRounding towardZero(FE_TOWARDZERO);
  EXPECT_EQ(roundByThreadRule(2.7), 2);
  EXPECT_EQ(roundByThreadRule(-2.7), -2);
  // Division rounds toward zero too: 1/3 is the float below the nearest one.
  volatile float one = 1.0f;
  const float third = one / 3.0f;
  EXPECT_EQ(third, 0.3333333134651184f);  // the float below the nearest one

  int results[4] = {};
  float started = 0.0f;
  // A thread from startThread must round to nearest with ties to even, whatever mode its creator
  // has: 2.5 goes to 2, 3.5 to 4, and 1/3 becomes the nearest float.
  std::thread th = startThread(
      [&](int) {
        results[0] = roundByThreadRule(2.7);
        results[1] = roundByThreadRule(2.5);  // ties to even
        results[2] = roundByThreadRule(3.5);
        results[3] = roundByThreadRule(-2.5);
        volatile float unit = 1.0f;
        started = unit / 3.0f;
      },
      0);
  th.join();
  EXPECT_EQ(results[0], 3);
  EXPECT_EQ(results[1], 2);
  EXPECT_EQ(results[2], 4);
  EXPECT_EQ(results[3], -2);
  EXPECT_EQ(started, 0.3333333432674408f);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);  // the creator's mode is untouched
}

TEST(Events, AutoResetAndWaitAll) {
  Event e;
  e.set();
  e.set();  // setting twice still wakes once
  EXPECT_TRUE(e.waitFor(std::chrono::milliseconds(0)));
  EXPECT_FALSE(e.waitFor(std::chrono::milliseconds(1)));

  Event done[3];
  std::thread workers[3];
  for (int k = 0; k < 3; ++k) workers[k] = startThread([&done](int i) { done[i].set(); }, k);
  waitAll(done);
  for (auto& w : workers) w.join();
  // waitAll consumes each event's set, so afterwards every event is clear again.
  for (auto& d : done) EXPECT_FALSE(d.waitFor(std::chrono::milliseconds(0)));
}

TEST(ConstantSignals, Contents) {
  initConstantSignals();
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(ZeroSignal[i], 0.0f);
    EXPECT_EQ(OneSignal[i], 1.0f);
    // GateOnset is 0 only at its first sample, GateRelease 1 only there.
    EXPECT_EQ(GateOnset[i], i == 0 ? 0.0f : 1.0f);
    EXPECT_EQ(GateRelease[i], i == 0 ? 1.0f : 0.0f);
  }
  EXPECT_EQ(OneSignal[kConstantRegionFloats - 2], 1.0f);
  EXPECT_EQ(ZeroSignal[kConstantRegionFloats - 2], 0.0f);
}

}  // namespace
}  // namespace synth
