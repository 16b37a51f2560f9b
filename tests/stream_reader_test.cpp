/*
 * Exercises the stream reader's cursor and the field-width rule. Fields are read as whole
 * little-endian bytes while the position counts bits. A stack of saved positions allows detours,
 * and reads past the end or misuse of the stack throw LoadError. fieldWidth turns a schema range
 * into a bit count whose rounding up to bytes must give the sizes the stream uses.
 */
#include "engine/core/stream_reader.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <vector>

#include "engine/graph/node.h"
#include "engine/platform/fp.h"

namespace synth {
namespace {

TEST(StreamReader, ReadsLittleEndianWholeBytes) {
  const std::vector<uint8_t> bytes = {0x34, 0x12, 0xAB, 0x01, 0x02, 0x03, 0x04};
  StreamReader r(bytes);
  EXPECT_EQ(r.readField(16), 0x1234u);
  EXPECT_EQ(r.position(), 16);
  // Width 3 still consumes a full byte, moving the position from 16 to 24 bits.
  EXPECT_EQ(r.readField(3), 0xABu);  // widths round up to whole bytes
  EXPECT_EQ(r.readField(0), 0u);     // width 0 reads nothing
  EXPECT_EQ(r.position(), 24);
  EXPECT_EQ(r.readField(32), 0x04030201u);
  EXPECT_TRUE(r.atEnd());
}

TEST(StreamReader, ZigzagDecoding) {
  const std::vector<uint8_t> bytes = {0x00, 0x01, 0x02, 0xFE, 0xFF};
  StreamReader r(bytes);
  // Even bytes decode to non-negative and odd ones to negative values: 0x02 gives 1, 0xFE gives
  // 127, 0xFF gives -128.
  for (int expected : {0, -1, 1, 127, -128}) EXPECT_EQ(r.readZigzag(), expected);
}

TEST(StreamReader, PushAndPopRestorePosition) {
  const std::vector<uint8_t> bytes(10, 7);
  StreamReader r(bytes);
  r.readField(8);
  r.readField(32);
  ASSERT_EQ(r.position(), 40);
  // Pushing saves the current position and restarts at bit 0; popping returns to the saved 40
  // whatever was read meanwhile.
  r.pushPosition();
  EXPECT_EQ(r.position(), 0);
  r.readField(16);
  r.popPosition();
  EXPECT_EQ(r.position(), 40);
}

TEST(StreamReader, ReadPastEndIsALoadErrorWithOffset) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  StreamReader r(bytes);
  r.readField(16);
  try {
    r.readField(16, "cutoff");
    FAIL() << "expected a load error";
  } catch (const LoadError& e) {
    // The offset is the byte where the failing read started: bit 16 is byte 2.
    EXPECT_EQ(e.offset(), 2u);
    EXPECT_EQ(e.field(), "cutoff");
  }
  EXPECT_EQ(r.position(), 16);  // nothing was consumed
}

TEST(StreamReader, PositionStackBoundsAreLoadErrors) {
  const std::vector<uint8_t> bytes = {0};
  StreamReader r(bytes);
  EXPECT_THROW(r.popPosition(), LoadError);
  // Exactly kPositionStackDepth pushes succeed; one more throws, as does a pop on an empty stack.
  for (int i = 0; i < kPositionStackDepth; ++i) r.pushPosition();
  EXPECT_THROW(r.pushPosition(), LoadError);
}

TEST(FieldWidth, BytesOfEverySchemaRange) {
  struct Case {
    int32_t min, max;
    int bytes;
  };
  // The width depends on the span max - min, so {1, 256} fits one byte while {0, 256} needs two.
  const Case cases[] = {
      {0, 1, 1},          {0, 3, 1},
      {-1, 6, 1},         {0, 11, 1},
      {-16, 16, 1},       {-32, 32, 1},
      {1, 50, 1},         {-60, 0, 1},
      {0, 63, 1},         {1, 64, 1},
      {0, 99, 1},         {0, 127, 1},
      {1, 128, 1},        {-100, 100, 1},
      {-127, 127, 1},     {1, 255, 1},
      {0, 255, 1},        {1, 256, 1},
      {0, 256, 2},        {0, 2048, 2},
      {0, 10000, 2},      {0, 16384, 2},
      {-10000, 10000, 2}, {0, 32767, 2},
      {0, 65535, 2},      {-2147483647, 2147483647, 4},
  };
  ScopedRounding towardZero(FE_TOWARDZERO);  // the loading thread's mode
  for (const Case& c : cases) {
    const int w = fieldWidth(c.min, c.max);
    // Bits round up to bytes: 8 bits gives ((8 - 1) >> 3) + 1 = 1, and 9 bits gives 2.
    EXPECT_EQ(((w - 1) >> 3) + 1, c.bytes) << c.min << ".." << c.max << " width " << w;
  }
  EXPECT_EQ(fieldWidth(0, 255), 8);
  EXPECT_EQ(fieldWidth(0, 256), 9);
  EXPECT_EQ(fieldWidth(0, 65535), 16);
  EXPECT_EQ(fieldWidth(5, 5), 1);
}

TEST(FieldWidth, EverySchemaEntryMatchesTheStreamSizes) {
  // SpectralPad: 4 one-byte fields, 50 two-byte fields, one more byte.
  ScopedRounding towardZero(FE_TOWARDZERO);
  const ParamDescriptor* d = descriptors(kSpectralPad);
  int bytes = 0;
  // The descriptor list ends at the first entry whose scale is 0.
  for (int i = 0; d[i].scale != 0.0f; ++i) bytes += ((fieldWidth(d[i].min, d[i].max) - 1) >> 3) + 1;
  EXPECT_EQ(bytes, 105);
  const ParamDescriptor* c = descriptors(kConstant);
  // The constant's first field spans a full 32 bits.
  EXPECT_EQ(fieldWidth(c[0].min, c[0].max), 32);
}

}  // namespace
}  // namespace synth
