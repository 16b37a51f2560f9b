// The programs' shared start-up: what a bad embedded stream ends with.
#include "apps/program_start.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <vector>

#include "engine/platform/fp.h"

namespace synth {
namespace {

TEST(ProgramStart, BadStreamsGiveTheProgramsExitStatus) {
  struct Case {
    std::vector<uint8_t> stream;
    int status;
  };
  // One track that is the master, one node of type 0 (StereoOut) whose graph
  // format byte is 1, then the rest of a valid stream.
  std::vector<uint8_t> badFormat = {53, 4, 1, 1, 0, 0, 1, 0, 255, 1, 1, 0};
  badFormat.insert(badFormat.end(), 8, 0);   // StereoOut parameters
  badFormat.insert(badFormat.end(), 16, 0);  // connections
  badFormat.insert(badFormat.end(), {1, 0, 0});
  const Case cases[] = {
      {badFormat, -1}, {{53, 4, 0}, 1},  // trackCount 0
  };
  for (const Case& c : cases) {
    int status = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(startProgram("synthrender", c.stream, &status), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err.rfind("synthrender: ", 0), 0u) << err;
    std::fesetround(FE_TONEAREST);
  }
}

}  // namespace
}  // namespace synth
