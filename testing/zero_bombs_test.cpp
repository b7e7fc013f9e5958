#include "testing/zero_bombs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace {

// What zlibZeros makes inflates, its checksum checked, to exactly the
// zeros asked for: across a piece's edge and within one.
TEST(ZeroBombs, ZlibZerosInflateToTheirCount) {
  for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 20, (uint64_t{3} << 20) + 12345}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> packed = zlibZeros(count);
    std::vector<uint8_t> out(count + 16, 0xEE);
    uLongf size = static_cast<uLongf>(out.size());
    ASSERT_EQ(uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size())), Z_OK);
    ASSERT_EQ(size, count);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<ptrdiff_t>(count), [](uint8_t b) { return b == 0; }));
    if (count >= (uint64_t{1} << 20)) {
      EXPECT_LT(packed.size() * 1000, count);
    }
  }
}

}  // namespace
