/*
 * Checks both cursors against hand-written bytes, then has the reader decode what the writer
 * wrote.
 */
#include "platform/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(ByteCursor, ReadsLittleEndianFieldsInTurn) {
  const uint8_t bytes[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0x80};
  ByteReader r(bytes);
  EXPECT_EQ(r.le16(), 0x1234u);
  EXPECT_EQ(r.le32(), 0x12345678u);
  uint8_t raw[2];
  r.bytes(raw, 2);
  EXPECT_EQ(raw[0], 0xAA);
  EXPECT_EQ(raw[1], 0xBB);
  EXPECT_EQ(r.le32(), 0x80FFFFFFu);  // the top byte comes last and is not sign-extended
  EXPECT_EQ(r.at(), bytes + sizeof bytes);
}

TEST(ByteCursor, WritesWhatItReadsBackAndSkipsWithoutWriting) {
  std::vector<uint8_t> out(14, 0xEE);
  ByteWriter w(out.data());
  // Fills 2 + 1 + 1 + 4 bytes; the float adds 4 in the processor's own order, making 12. The
  // skipped byte and the last two must keep 0xEE, which shows that nothing else is written.
  w.le16(0xBEEF).u8(7).skip(1).le32(0x01020304u);
  const float f = -0.0f;
  w.bytes(&f, sizeof f).bytes(nullptr, 0);
  EXPECT_EQ(w.at(), out.data() + 12);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xEF, 0xBE, 7, 0xEE, 4, 3, 2, 1, 0, 0, 0, 0x80, 0xEE, 0xEE}));

  ByteReader r(out.data());
  EXPECT_EQ(r.le16(), 0xBEEFu);
  EXPECT_EQ(r.skip(2).le32(), 0x01020304u);
}
