/*
 * Exercises the journal's encoding and decoding purely in memory. Both kinds, staged and in place,
 * go through a round trip and then through a cut and a change at every byte, since the reader must
 * tell a truncated journal from a foreign one. The last test encodes unacceptable names and sizes,
 * which carry a valid checksum and so reach the checks behind it.
 */
#include "platform/commit/journal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const Journal kJournal{std::string(kStagingName) + "-0123456789abcdef", 4, {"world", 3, 2}};
// Of new files made in place, with the largest inode number there is.
const Journal kInPlace{kJournal.staging, 1, {"world", 3, 2}, true, UINT64_MAX};

TEST(Journal, ReadsBackWhatItWroteAndNamesTheMapsFilesHeaderLast) {
  for (const Journal& written : {kJournal, kInPlace}) {
    const Result<Journal> decoded = decodeJournal(encodeJournal(written), 255);
    ASSERT_TRUE(decoded.ok()) << decoded.failure().reason;
    const Journal& read = decoded.value();
    EXPECT_EQ(read.staging, written.staging);
    EXPECT_EQ(read.slots, written.slots);
    EXPECT_EQ(read.newInPlace, written.newInPlace);
    EXPECT_EQ(read.headerInode, written.headerInode);
    EXPECT_EQ(read.names.count(), 7u);
    EXPECT_EQ(read.names.name(0), "world000000.sec");
    // With 3 columns, index 4 is column 4 % 3 = 1 and row 4 / 3 = 1; index 6 follows the six
    // sectors and is the header.
    EXPECT_EQ(read.names.name(4), "world001001.sec");
    EXPECT_EQ(read.names.name(6), "world.mp");
  }
  // One past the largest inode number is refused as it is read, not
  // wrapped around (which only the checksum would then refuse).
  std::string over = encodeJournal(kInPlace);
  const size_t digits = over.find("18446744073709551615");
  ASSERT_NE(digits, std::string::npos);
  // Offset 19 is the last of 20 digits; turning it from 5 to 6 gives 2^64, which the reader's
  // overflow test catches at that digit.
  over[digits + 19] = '6';
  EXPECT_EQ(decodeJournal(over, 255).status().reason(), "it is not a journal of this tool");
}

// A journal cut anywhere is incomplete (the save stopped before its commit
// point); one changed anywhere is not taken for a journal.
TEST(Journal, ACutOrAChangeAnywhereIsRefusedAndToldApart) {
  for (const Journal& written : {kJournal, kInPlace}) {
  SCOPED_TRACE(written.newInPlace ? "new files in place" : "staged files");
  const std::string bytes = encodeJournal(written);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const Status read = decodeJournal(bytes.substr(0, cut), 255).status();
    EXPECT_FALSE(read.ok()) << cut;
    EXPECT_EQ(read.reason(), "it is incomplete") << cut;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    // Always a different byte at the same length, so no change can pass for a cut.
    changed[at] = changed[at] == 'x' ? 'y' : 'x';
    const Status read = decodeJournal(changed, 255).status();
    EXPECT_FALSE(read.ok()) << at;
    EXPECT_NE(read.reason(), "it is incomplete") << at;
  }
  }
}

TEST(Journal, NamesAreCheckedAsASavesNamesAre) {
  // 246 bytes plus the 10 of "000000.sec" make 256, while the header's 249 would still fit; 100000
  // x 100000 is 10^10, beyond the limit of 2^28.
  const std::vector<std::pair<MapFileNames, std::string>> cases = {
      {{"..", 1, 1}, "it names '..' (not a file name)"},
      {{"a/b", 1, 1}, "it names 'a/b' (not a file name)"},
      {{std::string(246, 'n'), 1, 1}, "it names '" + std::string(246, 'n') +
                                          "' (the name is 256 bytes long; the file system allows 255)"},
      {{"m", 100000, 100000}, "it claims 100000 x 100000 files in 1 slots"},
  };
  for (const auto& [names, reason] : cases) {
    const Status read = decodeJournal(encodeJournal({kJournal.staging, 1, names}), 255).status();
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.reason(), reason);
  }
  // The swapped start keeps the name at 31 bytes, so the fixed-length read succeeds and the
  // staging name check is what refuses it.
  const Status read = decodeJournal(encodeJournal({"../" + kJournal.staging.substr(3), 1, {"m", 1, 1}}), 255).status();
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.reason(), "it names '../tmp-staging-0123456789abcdef' as its staging directory");
}

}  // namespace
