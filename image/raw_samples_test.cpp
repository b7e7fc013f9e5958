/*
 * Exercises the two size checks of headerless sample files on a 3 x 2 grid. The first test passes
 * bare sizes to checkRawSize; the second opens real inputs, a pipe or a file altered after it was
 * opened, reads up to the grid's size and lets checkRawEnd judge the rest. Tables of cases drive
 * both, with an empty reason standing for acceptance.
 */
#include "image/raw_samples.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RawSamplesTest, AFileOfKnownSizeHoldsExactlyTheGrid) {
  struct Case {
    const RawFormat* format;
    int64_t fileSize;
    const char* reason;  // empty: accepted
  };
  // The grid takes 2 * 3 * 2 = 12 bytes as RAW16 and 4 * 3 * 2 = 24 as R32, so 24 bytes are right
  // for one format and refused for the other.
  const Case cases[] = {
      {&kRaw16Samples, 12, ""},
      {&kRaw16Samples, -1, ""},  // a pipe is measured as it is read
      {&kRaw16Samples, 11,
       "file is 11 bytes, but a RAW16 heightmap of the 3 x 2 vertex grid is exactly 12 bytes (2 per vertex)"},
      {&kRaw16Samples, 24,
       "file is 24 bytes, but a RAW16 heightmap of the 3 x 2 vertex grid is exactly 12 bytes (2 per vertex)"},
      {&kR32Samples, 24, ""},
      {&kR32Samples, 12,
       "file is 12 bytes, but an R32 heightmap of the 3 x 2 vertex grid is exactly 24 bytes (4 per vertex)"},
      {&kR32Samples, 0, "file is 0 bytes, but an R32 heightmap of the 3 x 2 vertex grid is exactly 24 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format->name) + ", " + std::to_string(c.fileSize));
    const Status checked = checkRawSize(*c.format, c.fileSize, 3, 2);
    EXPECT_EQ(checked.ok(), c.reason[0] == '\0');
    // Searching backwards from position 0 finds the text at the very start or not at all, so this
    // is a prefix test. An empty reason matches anything, which leaves accepted cases to the check
    // above.
    EXPECT_EQ(checked.reason().rfind(c.reason, 0), 0u) << checked.reason();
  }
}

// How the input changed or ended after it was opened, and what is then read.
enum class Source {
  kPipe,         ///< `bytes` through a pipe, read up to the grid's size
  kFileGrown,    ///< a file of the grid's size that got a byte more once open
  kFileShrunk,   ///< a file of the grid's size cut to `bytes` once open
};

TEST(RawSamplesTest, WhatIsDeliveredIsExactlyTheGrid) {
  struct Case {
    const RawFormat* format;
    Source source;
    size_t bytes;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {&kRaw16Samples, Source::kPipe, 12, ""},
      {&kRaw16Samples, Source::kPipe, 10,
       "input is 10 bytes, but a RAW16 heightmap of the 3 x 2 vertex grid is exactly 12 bytes (2 per vertex)"},
      {&kRaw16Samples, Source::kPipe, 13,
       "input is more than 12 bytes, but a RAW16 heightmap of the 3 x 2 vertex grid is exactly 12 bytes"},
      {&kRaw16Samples, Source::kPipe, 0, "input is 0 bytes, but a RAW16 heightmap"},
      {&kR32Samples, Source::kPipe, 24, ""},
      {&kR32Samples, Source::kPipe, 25,
       "input is more than 24 bytes, but an R32 heightmap of the 3 x 2 vertex grid is exactly 24 bytes (4 per vertex)"},
      {&kR32Samples, Source::kFileGrown, 24,
       "file is now more than 24 bytes, but an R32 heightmap of the 3 x 2 vertex grid is exactly 24 bytes"},
      {&kR32Samples, Source::kFileShrunk, 20,
       "file is now 20 bytes, but an R32 heightmap of the 3 x 2 vertex grid is exactly 24 bytes (4 per vertex)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format->name) + ", " + std::to_string(c.bytes));
    const uint64_t grid = uint64_t{c.format->sampleBytes} * 3 * 2;
    InputFile file;
    int ends[2] = {-1, -1};
    if (c.source == Source::kPipe) {
      ASSERT_EQ(::pipe(ends), 0);
      const Bytes sent(c.bytes, 0x5A);
      // At most 25 bytes are sent, which a pipe buffers, so the write does not wait for a reader.
      ASSERT_EQ(::write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
      ::close(ends[1]);
      // The /proc path opens the pipe's read end a second time, so `file` has a descriptor of its
      // own and the first can be closed. The write end is closed by now; otherwise a read past the
      // last byte would wait instead of reporting the end.
      ASSERT_TRUE(file.open("/proc/self/fd/" + std::to_string(ends[0])).ok());
      ::close(ends[0]);
    } else {
      const std::string path = dir.file("samples");
      ASSERT_TRUE(writeBytes(path, Bytes(grid, 0x5A)));
      ASSERT_TRUE(file.open(path).ok());
      // The size is right at this point, so checkRawSize would accept the file; the change made
      // next is left for checkRawEnd to find.
      ASSERT_EQ(file.regularSize(), static_cast<int64_t>(grid));
      if (c.source == Source::kFileGrown) {
        ASSERT_TRUE(writeBytes(path, Bytes(grid + 1, 0x5A)));
      } else {
        // Shortens the file in place, so the open descriptor meets the end after 20 of 24 bytes.
        std::filesystem::resize_file(path, c.bytes);
      }
    }
    Bytes read;
    // Stops at the grid's size, leaving any surplus for checkRawEnd: of 25 bytes sent, 24 are read
    // here and one remains.
    ASSERT_TRUE(file.readUpTo(grid, &read).ok());
    const Status checked = checkRawEnd(*c.format, file, read.size(), 3, 2);
    EXPECT_EQ(checked.ok(), c.reason[0] == '\0');
    EXPECT_EQ(checked.reason().rfind(c.reason, 0), 0u) << checked.reason();
  }
}

}  // namespace
