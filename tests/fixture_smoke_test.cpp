/*
 * Runs a constant source through the test fixture and expects its preset value throughout the
 * output.
 */
#include <gtest/gtest.h>

#include "support/node_fixture.h"

namespace synth {
namespace {

TEST(NodeFixture, InertNodeKeepsPresetOutput) {
  testing::NodeFixture fx;
  Node* src = fx.constantSource(0.5f);
  const float* out = fx.run(src);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[299], 0.5f);
}

}  // namespace
}  // namespace synth
