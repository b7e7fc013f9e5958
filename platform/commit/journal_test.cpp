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

// `bytes` cut anywhere is incomplete (the save stopped before its commit
// point); changed anywhere, it is not taken for what it was: `decode` refuses
// it, as corrupt exactly where the checksum does not match. Recovery undoes a
// journal whose checksum fails, and leaves any other.
template <typename Decode>
void expectCutsAndChangesRefused(const std::string& bytes, Decode decode) {
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const Status read = decode(bytes.substr(0, cut));
    ASSERT_FALSE(read.ok()) << cut;
    EXPECT_EQ(read.reason(), "it is incomplete") << cut;
    EXPECT_EQ(read.failure().code, FailureCode::kIncomplete) << cut;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = changed[at] == 'x' ? 'y' : 'x';
    const Status read = decode(changed);
    ASSERT_FALSE(read.ok()) << at;
    EXPECT_NE(read.reason(), "it is incomplete") << at;
    EXPECT_EQ(read.failure().code == FailureCode::kCorrupt, read.reason() == "its checksum does not match") << at;
    EXPECT_NE(read.failure().code, FailureCode::kIncomplete) << at;
  }
}

TEST(Journal, ACutOrAChangeAnywhereIsRefusedAndToldApart) {
  for (const Journal& written : {kJournal, kInPlace}) {
    SCOPED_TRACE(written.newInPlace ? "new files in place" : "staged files");
    expectCutsAndChangesRefused(encodeJournal(written),
                                [](const std::string& bytes) { return decodeJournal(bytes, 255).status(); });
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

namespace {

const SaveIntent kStagedIntent{false, std::string(kStagingName) + "-0123456789abcdef", 8, {"world", 3, 2}};
const SaveIntent kInPlaceIntent{true, kStagedIntent.staging, 1, {"world", 3, 2}};

TEST(Journal, AnIntentReadsBackWithWhereItsRecordsGo) {
  for (const SaveIntent& written : {kStagedIntent, kInPlaceIntent}) {
    SCOPED_TRACE(written.inPlace ? "in place" : "staged");
    const std::string bytes = encodeIntent(written);
    // What follows the intent (its records) does not change what it says.
    const Result<DecodedIntent> decoded = decodeIntent(bytes + std::string(100, '\x7f'), 255, 1000);
    ASSERT_TRUE(decoded.ok()) << decoded.failure().reason;
    const DecodedIntent& read = decoded.value();
    EXPECT_EQ(read.intent.inPlace, written.inPlace);
    EXPECT_EQ(read.intent.staging, written.staging);
    EXPECT_EQ(read.intent.slots, written.slots);
    EXPECT_EQ(read.intent.names.header(), "world.mp");
    EXPECT_EQ(read.intent.names.count(), 7u);
    EXPECT_EQ(read.length, bytes.size());
    EXPECT_EQ(read.directoryRecord(), bytes.size());
    // Made in place, one record per sector file between the directory's and
    // the commit's; staged, the commit record follows the directory's.
    EXPECT_EQ(read.commitRecord(), bytes.size() + kRecordBytes * (written.inPlace ? 7 : 1));
    EXPECT_EQ(read.maxBytes(), read.commitRecord() + kRecordBytes);
  }
}

TEST(Journal, AnIntentCutOrChangedAnywhereIsRefusedAndToldApart) {
  expectCutsAndChangesRefused(encodeIntent(kInPlaceIntent),
                              [](const std::string& bytes) { return decodeIntent(bytes, 255, 1000).status(); });
}

// A journal naming more files than a map this machine could load is refused
// as it is read, before any of its names is looked at.
TEST(Journal, AnIntentNamingMoreFilesThanALoadableMapIsRefusedAtOnce) {
  const SaveIntent huge{false, kStagedIntent.staging, 1, {"m", 65536, 4096}};
  EXPECT_EQ(decodeIntent(encodeIntent(huge), 255, 1000).status().reason(),
            "it names 268435457 files; a map that can be loaded here has at most 1000");
  EXPECT_TRUE(decodeIntent(encodeIntent({false, huge.staging, 1, {"m", 999, 1}}), 255, 1000).ok());
  EXPECT_FALSE(decodeIntent(encodeIntent({false, huge.staging, 1, {"m", 1000, 1}}), 255, 1000).ok());
  EXPECT_GT(loadableFileLimit(), 1u);
  EXPECT_LE(loadableFileLimit(), kMaxCommitFiles);
}

// A record is read back only where it was written: of its kind, at its
// index, for its intent; zeros (a record never written) and a torn one are none.
TEST(Journal, ARecordReadsBackOnlyWhereItWasWritten) {
  const JournalRecord written{UINT64_MAX, 2, 3, 4};
  const std::string bytes = encodeRecord(77, RecordKind::kFile, 5, written);
  ASSERT_EQ(bytes.size(), kRecordBytes);
  JournalRecord read;
  ASSERT_TRUE(decodeRecord(bytes, 77, RecordKind::kFile, 5, &read));
  EXPECT_EQ(read.a, written.a);
  EXPECT_EQ(read.d, written.d);
  EXPECT_FALSE(decodeRecord(bytes, 78, RecordKind::kFile, 5, &read)) << "another journal's";
  EXPECT_FALSE(decodeRecord(bytes, 77, RecordKind::kFile, 6, &read)) << "another file's";
  EXPECT_FALSE(decodeRecord(bytes, 77, RecordKind::kCommit, 5, &read)) << "another kind";
  EXPECT_FALSE(decodeRecord(std::string(kRecordBytes, '\0'), 77, RecordKind::kFile, 5, &read)) << "never written";
  EXPECT_FALSE(decodeRecord(std::string_view(bytes).substr(0, kRecordBytes - 1), 77, RecordKind::kFile, 5, &read));
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    EXPECT_FALSE(decodeRecord(changed, 77, RecordKind::kFile, 5, &read)) << at;
  }
}

// One journal per map, under a name that fits the directory's limit.
TEST(Journal, EachMapHasAJournalNameOfItsOwnThatFits) {
  EXPECT_EQ(journalNameOf("world", 255), ".smtmp-journal-world");
  const std::string longBase(245, 'w'), otherLong = longBase.substr(1) + "v";
  const std::string name = journalNameOf(longBase, 255);
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.rfind(".smtmp-journal-#", 0), 0u) << name;
  EXPECT_NE(name, journalNameOf(otherLong, 255));
  EXPECT_NE(journalNameOf("a", 255), journalNameOf("b", 255));
  EXPECT_TRUE(isPlainFileName(journalNameOf(longBase, 32), 32).ok());
}

}  // namespace
