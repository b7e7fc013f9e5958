#include "platform/commit/file_set_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/commit/system_calls.h"
#include "testing/test_files.h"
#include "testing/warning_text.h"

namespace {

namespace fs = std::filesystem;
using Durability = FileSetCommit::Durability;
using Outcome = FileSetCommit::Outcome;
using Placement = FileSetCommit::Placement;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Directory iteration has no set order, so the names are sorted to compare with fixed lists.
// Hidden entries are included and '.' sorts before digits and letters, which puts "a.mp" ahead of
// "a000000.sec".
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Stages `texts` for the first names; the first failure.
Status stage(FileSetCommit& set, const std::vector<std::string>& texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    Result<UniqueFd> entry = set.create(i);
    if (!entry.ok()) return entry.status();
    Status staged = set.write(i, entry.value(), texts[i].data(), texts[i].size());
    if (staged.ok()) staged = set.finish(i, std::move(entry.value()));
    if (!staged.ok()) return staged;
  }
  return {};
}

// The map "a" of 2 x 1 sectors: a000000.sec, a001000.sec, a.mp.
const MapFileNames kTwoSectors{"a", 2, 1};

TEST(FileSetCommit, NothingAppearsBeforeTheCommitAndEverythingAfterIt) {
  for (const Durability durability : {Durability::kSyncFileSystem, Durability::kSyncEachFile}) {
    for (const uint32_t slots : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(slots) + " slots");
      TempDir dir;
      ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("old header")));
      FileSetCommit set;
      size_t failed = 0;
      Warnings warning;
      Status step = set.begin(dir.path(), kTwoSectors, durability, slots, Placement::kNewInPlace, &failed, &warning);
      ASSERT_TRUE(step.ok()) << step.reason();
      step = stage(set, {"s0", "s1", "new header"});
      ASSERT_TRUE(step.ok()) << step.reason();
      EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("old header"));
      EXPECT_FALSE(fileExists(dir.file("a000000.sec")));
      const FileSetCommit::Committed committed = set.commit(&warning);
      EXPECT_EQ(committed.outcome, Outcome::kDone) << committed.status.reason();
      EXPECT_EQ(set.phase(), FileSetCommit::Phase::kIdle);
      EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("new header"));
      EXPECT_EQ(readBytes(dir.file("a001000.sec")), bytesOf("s1"));
      EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp", "a000000.sec", "a001000.sec"}));
      EXPECT_EQ(warningText(warning), "");
    }
  }
}

TEST(FileSetCommit, AnAbandonedSetRemovesOnlyWhatItStaged) {
  TempDir dir;
  ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("old")));
  fs::create_directory(dir.file(".smtmp-x"));  // not this run's
  {
    FileSetCommit set;
    size_t failed = 0;
    Warnings warning;
    ASSERT_TRUE(
        set.begin(dir.path(), kTwoSectors, Durability::kSyncFileSystem, 4, Placement::kNewInPlace, &failed, &warning)
            .ok());
    const Status staged = stage(set, {"s0", "s1"});
    ASSERT_TRUE(staged.ok()) << staged.reason();
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".smtmp-x", "a.mp"}));
  EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("old"));
}

TEST(FileSetCommit, BadNamesAreRefusedWithTheirIndex) {
  TempDir dir;
  fs::create_directory(dir.file("d001000.sec"));
  // Plain fields: GCC 12 at -O3 warns falsely about strings inside a table
  // of aggregates.
  struct Case {
    const char* base;
    size_t repeat;  // the base repeated this many times
    uint32_t sectorsX;
    size_t index;
    const char* reason;
  } cases[] = {{"", 1, 1, 1, "not a file name"},
               {"..", 1, 1, 1, "not a file name"},
               {"x/y", 1, 1, 1, "not a file name"},
               {"n", 246, 1, 0, "the name is 256 bytes long; the file system allows 255"},
               {"d", 1, 2, 1, "a directory is in the way"}};
  for (const Case& c : cases) {
    MapFileNames names;
    for (size_t i = 0; i < c.repeat; ++i) names.base += c.base;
    names.sectorsX = c.sectorsX;
    names.sectorsY = 1;
    SCOPED_TRACE(names.base);
    FileSetCommit set;
    size_t failed = 0;
    Warnings warning;
    const Status begun =
        set.begin(dir.path(), names, Durability::kSyncFileSystem, 1, Placement::kNewInPlace, &failed, &warning);
    EXPECT_FALSE(begun.ok());
    EXPECT_EQ(failed, c.index);
    EXPECT_EQ(begun.reason(), c.reason);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"d001000.sec"}));
  }
}

// Commits kTwoSectors into `dir` in a child process that `hook` stops dead
// (by _exit(0)) at one of the commit's calls.
void commitStoppedBy(SystemCallHook hook, const TempDir& dir, uint32_t slots) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setSystemCallHook(hook);
    FileSetCommit set;
    size_t failed = 0;
    Warnings warning;
    if (set.begin(dir.path(), kTwoSectors, Durability::kSyncFileSystem, slots, Placement::kNewInPlace, &failed,
                  &warning)
            .ok() &&
        stage(set, {"s0", "s1", "new header"}).ok())
      set.commit(&warning);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Counted in the child's copy of the memory; the parent's stays 0, so each newly forked child
// starts counting from 0 without a reset.
int renames = 0;
int stopAtSecondRename(SystemCall call, const char*) {
  if (call == SystemCall::kRename && ++renames == 2) ::_exit(0);
  return 0;
}

TEST(FileSetCommit, ACommitStoppedBetweenItsRenamesIsFinishedByTheNextOneThere) {
  for (const uint32_t slots : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(slots) + " slots");
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("old header")));
    ASSERT_NO_FATAL_FAILURE(commitStoppedBy(stopAtSecondRename, dir, slots));
    EXPECT_EQ(readBytes(dir.file("a000000.sec")), bytesOf("s0"));
    EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("old header"));  // a mix, until the next run

    // Another map's commit there leaves it; the next one of this map finishes it.
    FileSetCommit other, next;
    size_t failed = 0;
    Warnings warning;
    Status begun =
        other.begin(dir.path(), {"c", 0, 0}, Durability::kSyncEachFile, 1, Placement::kNewInPlace, &failed, &warning);
    ASSERT_TRUE(begun.ok()) << begun.reason();
    other.discard();
    EXPECT_EQ(warningText(warning), "");
    EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("old header"));
    begun = next.begin(dir.path(), kTwoSectors, Durability::kSyncEachFile, 1, Placement::kNewInPlace, &failed, &warning);
    ASSERT_TRUE(begun.ok()) << begun.reason();
    EXPECT_EQ(warningText(warning), "finished an interrupted save of 3 files in '" + dir.path() + "'");
    next.discard();
    EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("new header"));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp", "a000000.sec", "a001000.sec"}));
  }
}

// A new map's sector files are made under their final names, and only the
// header is renamed; where any name is taken the map is staged.
TEST(FileSetCommit, ANewMapIsMadeInPlaceWhereNoNameIsTaken) {
  struct Case {
    const char* what;
    const char* taken;  // a file already there, or nullptr
    Placement placement;
    bool inPlace;
  } cases[] = {{"a new map", nullptr, Placement::kNewInPlace, true},
               {"a sector's name taken", "a001000.sec", Placement::kNewInPlace, false},
               {"staging asked for", nullptr, Placement::kStaged, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.taken != nullptr) {
      ASSERT_TRUE(writeBytes(dir.file(c.taken), bytesOf("old")));
    }
    FileSetCommit set;
    size_t failed = 0;
    Warnings warning;
    ASSERT_TRUE(
        set.begin(dir.path(), kTwoSectors, Durability::kSyncFileSystem, 4, c.placement, &failed, &warning).ok());
    EXPECT_EQ(set.newInPlace(), c.inPlace);
    const Status staged = stage(set, {"s0", "s1", "new header"});
    ASSERT_TRUE(staged.ok()) << staged.reason();
    EXPECT_FALSE(fileExists(dir.file("a.mp")));
    EXPECT_EQ(fileExists(dir.file("a000000.sec")), c.inPlace);
    const FileSetCommit::Committed committed = set.commit(&warning);
    EXPECT_EQ(committed.outcome, Outcome::kDone) << committed.status.reason();
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp", "a000000.sec", "a001000.sec"}));
    EXPECT_EQ(readBytes(dir.file("a001000.sec")), bytesOf("s1"));
    EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("new header"));
  }
}

// What stands at a0000000.sec before a commit that writes "s0" there.
struct KeptCase {
  const char* what;
  const char* old;  // a000000.sec before, or nullptr for none
  void (*prepare)(const TempDir& dir);
  bool kept;
};

// Commits (or abandons) "s0", "s1", "new header" over the case's files, each
// kept where keepIfSame() keeps it: a file kept is the same inode after,
// one replaced a new regular file of one link without setuid.
void keepOrReplace(const KeptCase& c) {
  for (const bool abandon : {false, true}) {
    SCOPED_TRACE(std::string(c.what) + (abandon ? ", abandoned" : ", committed"));
    TempDir dir;
    ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("old header")));
    ASSERT_TRUE(writeBytes(dir.file("a001000.sec"), bytesOf("old s1")));
    if (c.old != nullptr) {
      ASSERT_TRUE(writeBytes(dir.file("a000000.sec"), bytesOf(c.old)));
    }
    if (c.prepare != nullptr) {
      ASSERT_NO_FATAL_FAILURE(c.prepare(dir));
    }
    struct stat before {};
    ASSERT_EQ(::lstat(dir.file("a000000.sec").c_str(), &before), 0);
    FileSetCommit set;
    size_t failed = 0;
    Warnings warning;
    ASSERT_TRUE(
        set.begin(dir.path(), kTwoSectors, Durability::kSyncEachFile, 2, Placement::kNewInPlace, &failed, &warning).ok());
    const std::vector<std::string> texts{"s0", "s1", "new header"};
    for (size_t i = 0; i < texts.size(); ++i) {
      if (set.keepIfSame(i, texts[i].data(), texts[i].size())) {
        EXPECT_EQ(i, 0u);
        continue;
      }
      Result<UniqueFd> entry = set.create(i);
      ASSERT_TRUE(entry.ok()) << entry.failure().reason;
      ASSERT_TRUE(set.write(i, entry.value(), texts[i].data(), texts[i].size()).ok());
      ASSERT_TRUE(set.finish(i, std::move(entry.value())).ok());
    }
    if (abandon) {
      set.discard();
      EXPECT_EQ(readBytes(dir.file("a001000.sec")), bytesOf("old s1"));
    } else {
      const FileSetCommit::Committed committed = set.commit(&warning);
      ASSERT_EQ(committed.outcome, Outcome::kDone) << committed.status.reason();
      EXPECT_EQ(readBytes(dir.file("a001000.sec")), bytesOf("s1"));
      EXPECT_EQ(readBytes(dir.file("a.mp")), bytesOf("new header"));
      EXPECT_EQ(readBytes(dir.file("a000000.sec")), bytesOf("s0"));
    }
    struct stat after {};
    ASSERT_EQ(::lstat(dir.file("a000000.sec").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.kept || abandon);
    if (!abandon && !c.kept) {
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(after.st_mode & 07000, 0u);
      EXPECT_EQ(after.st_nlink, 1u);
    }
    for (const char* other : {"target", "twin"}) {
      if (fileExists(dir.file(other))) {
        EXPECT_EQ(readBytes(dir.file(other)), bytesOf("s0")) << other;
      }
    }
    std::vector<std::string> left = namesIn(dir.path());
    std::erase_if(left, [](const std::string& n) { return n == "target" || n == "twin"; });
    EXPECT_EQ(left, (std::vector<std::string>{"a.mp", "a000000.sec", "a001000.sec"}));
  }
}

// A sector file that already holds the bytes a commit would write stays as
// it is (never staged, not removed when the commit is abandoned); anything
// else at its name is replaced as before.
TEST(FileSetCommit, AFileThatAlreadyHoldsItsBytesIsKeptAndEveryOtherReplaced) {
  const KeptCase cases[] = {
      {"the same bytes", "s0", nullptr, true},
      {"other bytes of the same length", "x0", nullptr, false},
      {"the bytes and more", "s0 and more", nullptr, false},
      {"a second link", "s0", [](const TempDir& dir) { fs::create_hard_link(dir.file("a000000.sec"), dir.file("twin")); },
       false},
      {"setuid", "s0", [](const TempDir& dir) { ::chmod(dir.file("a000000.sec").c_str(), 04644); }, false},
      {"in a directory its group may write", "s0", [](const TempDir& dir) { ::chmod(dir.path().c_str(), 0770); },
       false},
      {"in a directory anyone may write", "s0", [](const TempDir& dir) { ::chmod(dir.path().c_str(), 01777); },
       false},
      {"a link to the same bytes", nullptr,
       [](const TempDir& dir) {
         ASSERT_TRUE(writeBytes(dir.file("target"), bytesOf("s0")));
         fs::create_symlink("target", dir.file("a000000.sec"));
       },
       false},
  };
  for (const KeptCase& c : cases) keepOrReplace(c);
  // A new map has nothing to keep.
  TempDir dir;
  FileSetCommit set;
  size_t failed = 0;
  Warnings warning;
  ASSERT_TRUE(
      set.begin(dir.path(), kTwoSectors, Durability::kSyncFileSystem, 1, Placement::kNewInPlace, &failed, &warning).ok());
  EXPECT_FALSE(set.keepIfSame(0, "s0", 2));
}

TEST(FileSetCommit, AnotherUsersFileWithTheSameBytesIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  keepOrReplace({"another user's", "s0",
                 [](const TempDir& dir) { ASSERT_EQ(::chown(dir.file("a000000.sec").c_str(), 4242, 4242), 0); },
                 false});
}

// For a new map made in place the header's rename is the only one, so the first rename is the
// commit point and stopping there leaves both sectors under their final names with a journal.
int stopAtRename(SystemCall call, const char*) {
  if (call == SystemCall::kRename) ::_exit(0);
  return 0;
}

// A new map whose run died before its header's rename is removed by the next
// run of that map, file by file while each is still the file it recorded:
// what stands at one of its names since (this user's copy over it, a link)
// is left and named, and the journal is settled all the same.
TEST(FileSetCommit, ANewMapCutOffBeforeItsHeaderIsRemovedOnlyWhereItIsThisRunsOwn) {
  struct Case {
    const char* what;
    void (*meddle)(const TempDir& dir);
    std::vector<std::string> left;  // the names left after the next run
    const char* warning;            // what it says, the directory as %s
  } cases[] = {
      {"nothing changed since", nullptr, {},
       "removed the files of an interrupted save in '%s'; the files there are as they were before it"},
      {"a header put there", [](const TempDir& dir) { ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("mine"))); },
       {"a.mp"}, "removed the files of an interrupted save in '%s'; the files there are as they were before it"},
      {"a link at a sector's name",
       [](const TempDir& dir) {
         fs::remove(dir.file("a001000.sec"));
         fs::create_symlink("/etc/hostname", dir.file("a001000.sec"));
       },
       {"a001000.sec"},
       "left 'a001000.sec' in '%s' as it is: the interrupted save of 'a.mp' made a file under that name, but this "
       "is not what it wrote (a symbolic link); the save was undone without it"},
      {"this user's copies over its files and of a header",
       [](const TempDir& dir) {
         // As cp does: the same inodes, rewritten, of the same sizes.
         for (const char* name : {"a000000.sec", "a001000.sec"}) {
           std::FILE* file = std::fopen(dir.file(name).c_str(), "r+");
           ASSERT_NE(file, nullptr);
           std::fputs("S9", file);
           std::fclose(file);
         }
         ASSERT_TRUE(writeBytes(dir.file("a.mp"), bytesOf("mine")));
       },
       {"a.mp", "a000000.sec", "a001000.sec"},
       "left 'a000000.sec' and 1 other files in '%s' as they are: the interrupted save of 'a.mp' made files under "
       "their names, but these are not what it wrote (written since); the save was undone without them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(commitStoppedBy(stopAtRename, dir, 1));
    ASSERT_EQ(readBytes(dir.file("a000000.sec")), bytesOf("s0"));
    if (c.meddle != nullptr) c.meddle(dir);
    std::map<std::string, std::vector<uint8_t>> kept;
    for (const std::string& name : c.left)
      kept[name] = fs::is_symlink(dir.file(name)) ? bytesOf("link") : readBytes(dir.file(name));

    FileSetCommit next;
    size_t failed = 0;
    Warnings warning;
    const Status begun =
        next.begin(dir.path(), kTwoSectors, Durability::kSyncEachFile, 1, Placement::kNewInPlace, &failed, &warning);
    next.discard();
    ASSERT_TRUE(begun.ok()) << begun.reason();
    char expected[512];
    std::snprintf(expected, sizeof expected, c.warning, dir.path().c_str());
    EXPECT_EQ(warningText(warning), expected);
    EXPECT_EQ(namesIn(dir.path()), c.left);
    for (const auto& [name, bytes] : kept)
      EXPECT_EQ(fs::is_symlink(dir.file(name)) ? bytesOf("link") : readBytes(dir.file(name)), bytes) << name;
  }
}

// A staging directory that no journal names is nobody's to remove: not one
// of a run that died before its journal (a run writes its journal before it
// makes one), nor a living run's, nor a directory renamed to such a name.
TEST(FileSetCommit, AStagingDirectoryNoJournalNamesIsLeftAlone) {
  TempDir dir;
  const std::string dead = dir.file(".smtmp-staging-00000000000000aa");
  const std::string living = dir.file(".smtmp-staging-00000000000000bb");
  for (const std::string& staging : {dead, living}) {
    fs::create_directory(staging);
    fs::permissions(staging, fs::perms::owner_all);
    ASSERT_TRUE(writeBytes(staging + "/a.mp", bytesOf("staged")));
  }
  const int held = ::open(living.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  FileSetCommit set;
  size_t failed = 0;
  Warnings warning;
  const Status begun =
      set.begin(dir.path(), {"a", 0, 0}, Durability::kSyncEachFile, 1, Placement::kNewInPlace, &failed, &warning);
  ASSERT_TRUE(begun.ok()) << begun.reason();
  set.discard();
  ::close(held);
  EXPECT_EQ(warningText(warning), "");
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{".smtmp-staging-00000000000000aa", ".smtmp-staging-00000000000000bb"}));
  EXPECT_EQ(readBytes(dead + "/a.mp"), bytesOf("staged"));
}

}  // namespace

namespace {

// What an earlier version's save of a new map made in place left, with its
// journal at the directory's one name: the header it staged, its inode in
// the journal, and the sector files under their names, which that version
// did not record. Put in place, it is finished; not, the files stay (they
// cannot be told from files put there since) and the journal is settled.
TEST(FileSetCommit, AnEarlierVersionsNewMapIsFinishedOrLeftAsItIs) {
  for (const bool headerInPlace : {true, false}) {
    SCOPED_TRACE(headerInPlace ? "its header put in place" : "stopped before its header");
    TempDir dir;
    const std::string staging = ".smtmp-staging-00000000000000ef";
    fs::create_directory(dir.file(staging));
    fs::permissions(dir.file(staging), fs::perms::owner_all);
    for (const char* name : {"a000000.sec", "a001000.sec"}) ASSERT_TRUE(writeBytes(dir.file(name), bytesOf(name)));
    ASSERT_TRUE(writeBytes(dir.file(staging + "/a.mp"), bytesOf("header")));
    struct stat st;
    ASSERT_EQ(::stat(dir.file(staging + "/a.mp").c_str(), &st), 0);
    if (headerInPlace) fs::rename(dir.file(staging + "/a.mp"), dir.file("a.mp"));
    const std::string journal = encodeJournal({staging, 1, kTwoSectors, true, static_cast<uint64_t>(st.st_ino)});
    ASSERT_TRUE(writeBytes(dir.file(".smtmp-journal"), bytesOf(journal)));
    fs::permissions(dir.file(".smtmp-journal"), fs::perms(0644));

    FileSetCommit next;
    size_t failed = 0;
    Warnings warning;
    const Status begun =
        next.begin(dir.path(), {"c", 0, 0}, Durability::kSyncEachFile, 1, Placement::kNewInPlace, &failed, &warning);
    next.discard();
    ASSERT_TRUE(begun.ok()) << begun.reason();
    if (headerInPlace) {
      EXPECT_EQ(warningText(warning), "finished an interrupted save of 3 files in '" + dir.path() + "'");
      EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp", "a000000.sec", "a001000.sec"}));
    } else {
      EXPECT_EQ(warningText(warning), "an interrupted save of 'a.mp' by an earlier version in '" + dir.path() +
                             "' was not finished: the files it made under the names of that map and '" + staging +
                             "' are left as they are, since that version recorded too little to tell them from files "
                             "put there since; remove them unless they are files you want");
      EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{staging, "a000000.sec", "a001000.sec"}));
      EXPECT_EQ(readBytes(dir.file(staging + "/a.mp")), bytesOf("header"));
    }
    EXPECT_EQ(readBytes(dir.file("a000000.sec")), bytesOf("a000000.sec"));
  }
}

}  // namespace
