// A map's directory shared with other users, and with what this user's own
// interrupted saves and copies left there: the tool, run as a child as each
// user (setpriv), removes nothing it cannot prove it made, lets no one else's
// leftovers block more than the map they name, ends in bounded time (the
// runs' timeout) and tells each thing left in one line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "map/map_files.h"
#include "platform/commit/journal.h"
#include "platform/commit/system_calls.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/tool_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 4101;   // whose maps they are
constexpr uid_t kOther = 4102;  // another member of the group
constexpr gid_t kGroup = 4100;  // the group both are in

// Every name under `dir`, a directory as "name/", a link as "-> target",
// a file with its bytes; deep trees are not walked (see depthOf).
using Snapshot = std::map<std::string, std::vector<uint8_t>>;
Snapshot snapshotOf(const std::string& dir, int depth = 3) {
  Snapshot files;
  std::vector<std::pair<std::string, int>> todo = {{"", 0}};
  while (!todo.empty()) {
    const auto [relative, level] = todo.back();
    todo.pop_back();
    for (const auto& entry : fs::directory_iterator(dir + "/" + relative)) {
      const std::string name = relative + entry.path().filename().string();
      if (entry.is_symlink()) {
        const std::string target = "-> " + fs::read_symlink(entry.path()).string();
        files[name] = std::vector<uint8_t>(target.begin(), target.end());
      } else if (entry.is_directory()) {
        files[name + "/"] = {};
        if (level < depth) todo.emplace_back(name + "/", level + 1);
      } else {
        files[name] = readBytes(entry.path().string());
      }
    }
  }
  return files;
}

std::string describe(const Snapshot& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += name + " (" + std::to_string(bytes.size()) + ") ";
  return text;
}

bool root() { return ::geteuid() == 0; }

// The user a case that needs no other user runs as: kUser where the test can
// switch to it, else the one running the tests.
uid_t ownUser() { return root() ? kUser : ::geteuid(); }
gid_t ownGroup() { return root() ? kGroup : ::getegid(); }

// The tool run as `uid` (in kGroup alone; as it is, when that is this
// process's user) with `args`, in bounded time.
ToolRunResult runAs(uid_t uid, const std::vector<std::string>& args, const std::string& dir,
                    const std::string& program = SECTORMAP_BINARY) {
  std::vector<std::string> all = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(kGroup),
                                  "--clear-groups", program};
  all.insert(all.end(), args.begin(), args.end());
  if (uid == ::geteuid()) all.erase(all.begin(), all.begin() + 4);
  ToolRunOptions options;
  options.timeout = std::chrono::seconds(60);
  ToolRunResult run = uid == ::geteuid() ? runTool(program, all, dir, options)
                                         : runTool("/usr/bin/setpriv", all, dir, options);
  EXPECT_TRUE(run.trouble.empty()) << run.trouble;
  EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
  return run;
}

// Gives everything under `dir` (and it) to `uid`.
void giveTo(const std::string& dir, uid_t uid) {
  if (uid == ::geteuid()) return;
  ASSERT_EQ(::lchown(dir.c_str(), uid, kGroup), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, kGroup), 0) << entry.path();
}

// A save run as `uid` in a child process and stopped dead at the `nth` call
// of `kind`, as a kill -9 would: what it leaves is what the next run meets.
SystemCall stopKind;
int stopNth = 0;
int stopper(SystemCall call, const char*) {
  if (call == stopKind && --stopNth == 0) ::_exit(0);
  return 0;
}
void saveStoppedAt(SystemCall kind, int nth, uid_t uid, TerrainMap& map, const std::string& dir,
                   const std::string& name) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(uid) != 0))
      ::_exit(2);
    stopKind = kind;
    stopNth = nth;
    setSystemCallHook(stopper);
    std::string err;
    saveMap(map, dir + "/", name, &err);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save was not stopped: " << status;
}

// The staging directory a stopped save left.
std::string stagingIn(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (isStagingName(entry.path().filename().string())) return entry.path().filename().string();
  return "";
}

// A directory 0775 of kUser's group holding kUser's maps "m" (2 x 2) and
// "q" (1 x 1), and a copy of a different "n" (2 x 2) in "elsewhere".
struct Shared {
  TempDir top;
  std::string dir, elsewhere;
  TerrainMap m, q, n, newM;

  Shared() : dir(top.file("maps")), elsewhere(top.file("elsewhere")) {
    fs::create_directory(dir);
    fs::create_directory(elsewhere);
    makeTestMap(m, 2, 2, 1);
    makeTestMap(q, 1, 1, 3);
    makeTestMap(n, 2, 2, 5);
    makeTestMap(newM, 2, 2, 2);
    std::string err;
    EXPECT_EQ(saveMap(m, dir + "/", "m", &err), 0) << err;
    EXPECT_EQ(saveMap(q, dir + "/", "q", &err), 0) << err;
    EXPECT_EQ(saveMap(n, elsewhere + "/", "n", &err), 0) << err;
    ::chmod(top.path().c_str(), 0755);
    giveTo(dir, ownUser());
    giveTo(elsewhere, ownUser());
    ::chmod(dir.c_str(), 0775);
  }
};

TEST(SharedDirectory, ARenamedDirectoryAtAStagingNameLosesNothing) {
  if (!root()) GTEST_SKIP() << "runs as two other users, which needs root to set up";
  for (const bool journaled : {false, true}) {
    SCOPED_TRACE(journaled ? "at the name of a stopped save's staging directory" : "at a name no journal gives");
    Shared s;
    std::string staging = std::string(kStagingName) + "-0123456789abcdef";
    if (journaled) {
      // The user's save of "m" stopped once its staging directory was
      // made and recorded; the other member then puts it aside and renames
      // the user's "notes" to its name.
      ASSERT_NO_FATAL_FAILURE(saveStoppedAt(SystemCall::kMakeDirectory, 2, kUser, s.newM, s.dir, "m"));
      staging = stagingIn(s.dir);
      ASSERT_FALSE(staging.empty());
      EXPECT_EQ(runAs(kOther, {s.dir + "/" + staging, s.dir + "/aside"}, s.top.path(), "/bin/mv").status, 0);
    }
    fs::create_directory(s.dir + "/notes");
    for (const char* name : {"m000000.sec", "m.mp", "letter"})
      ASSERT_TRUE(writeBytes(s.dir + "/notes/" + name, {'k', 'e', 'e', 'p'}));
    giveTo(s.dir + "/notes", kUser);
    EXPECT_EQ(runAs(kOther, {s.dir + "/notes", s.dir + "/" + staging}, s.top.path(), "/bin/mv").status, 0);
    Snapshot before = snapshotOf(s.dir);

    const ToolRunResult run = runAs(kUser, {s.dir + "/m.mp", "/save", s.dir + "/", "m"}, s.top.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string told = journaled ? "sectormap: warning: loading " + s.dir + "/m.mp: left '" + staging +
                                             "' in '" + s.dir + "' as it is: it is not the directory it made "
                                             "there, so it cannot be proved what the interrupted save of 'm.mp' "
                                             "staged; look inside before removing it\n"
                                       : "";
    EXPECT_EQ(run.err, told);
    // Nothing of the renamed directory changed; the journal is settled.
    Snapshot after = snapshotOf(s.dir);
    for (const auto& [name, bytes] : before) {
      if (name.rfind(staging + "/", 0) == 0 || name.rfind("aside", 0) == 0) {
        EXPECT_EQ(after[name], bytes) << name;
      }
    }
    EXPECT_FALSE(fs::exists(s.dir + "/.smtmp-journal-m"));
  }
}

TEST(SharedDirectory, ACopyOverAStoppedNewMapIsKeptAndLaterSavesWork) {
  Shared s;
  // The user's save of a new "n" stopped before its header was put in
  // place; then the user copies another "n" over it, header and all.
  TerrainMap fresh;
  makeTestMap(fresh, 2, 2, 9);
  ASSERT_NO_FATAL_FAILURE(saveStoppedAt(SystemCall::kRename, 1, ownUser(), fresh, s.dir, "n"));
  ASSERT_TRUE(fs::exists(s.dir + "/n000000.sec"));
  std::vector<std::string> copy = {"-c", "cp " + s.elsewhere + "/n* " + s.dir + "/"};
  EXPECT_EQ(runAs(ownUser(), copy, s.top.path(), "/bin/sh").status, 0);
  const Snapshot copied = snapshotOf(s.elsewhere);

  ToolRunResult run = runAs(ownUser(), {s.dir + "/n.mp", "/save", s.dir + "/", "n"}, s.top.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "sectormap: warning: loading " + s.dir + "/n.mp: left 'n000000.sec' and 3 other files in '" +
                         s.dir + "' as they are: the interrupted save of 'n.mp' made files under their names, but "
                         "these are not what it wrote (written since); the save was undone without them\n");
  for (const auto& [name, bytes] : copied) EXPECT_EQ(readBytes(s.dir + "/" + name), bytes) << name;
  EXPECT_EQ(stagingIn(s.dir), "");
  EXPECT_FALSE(fs::exists(s.dir + "/.smtmp-journal-n"));
  run = runAs(ownUser(), {s.dir + "/n.mp", "/save", s.dir + "/", "n"}, s.top.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(SharedDirectory, AnotherUsersJournalBlocksOnlyTheMapItNames) {
  if (!root()) GTEST_SKIP() << "runs as two other users, which needs root to set up";
  Shared s;
  // The other user's save of "m" there stopped past its commit point.
  ASSERT_NO_FATAL_FAILURE(saveStoppedAt(SystemCall::kRename, 2, kOther, s.newM, s.dir, "m"));
  const Snapshot before = snapshotOf(s.dir);

  ToolRunResult run = runAs(kUser, {s.dir + "/q.mp", "/save", s.dir + "/", "q2"}, s.top.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  run = runAs(kUser, {s.dir + "/m.mp"}, s.top.path());
  EXPECT_EQ(run.err, "sectormap: cannot load map " + s.dir + "/m.mp (code 7): an unfinished save of 'm.mp' is "
                         "pending in '" + s.dir + "' ('.smtmp-journal-m' of uid " + std::to_string(kOther) + ": owned by uid " + std::to_string(kOther) +
                         ", not by this user): the map may be a mix of two saves; the next load or save of it there "
                         "by uid " + std::to_string(kOther) + " finishes it\n");
  Snapshot after = snapshotOf(s.dir);
  EXPECT_EQ(after.erase("q2.mp") + after.erase("q2000000.sec"), 2u);
  EXPECT_TRUE(after == before) << describe(after);
  // Its owner's next run finishes it.
  run = runAs(kOther, {s.dir + "/m.mp"}, s.top.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "sectormap: warning: loading " + s.dir + "/m.mp: finished an interrupted save of 5 files in '" +
                         s.dir + "'\n");
}

TEST(SharedDirectory, AReadOnlyDirectoryLoadsTheMapsAPendingSaveDoesNotName) {
  Shared s;
  ASSERT_NO_FATAL_FAILURE(saveStoppedAt(SystemCall::kRename, 2, ownUser(), s.newM, s.dir, "m"));
  ::chmod(s.dir.c_str(), 0555);
  const Snapshot before = snapshotOf(s.dir);
  ToolRunResult run = runAs(ownUser(), {s.dir + "/q.mp"}, s.top.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  run = runAs(ownUser(), {s.dir + "/m.mp"}, s.top.path());
  EXPECT_EQ(run.err, "sectormap: cannot load map " + s.dir + "/m.mp (code 7): an unfinished save of 'm.mp' is "
                         "pending in '" + s.dir + "' ('.smtmp-journal-m' of uid " + std::to_string(ownUser()) + ": this user cannot write in the directory (Permission denied)): the "
                         "map may be a mix of two saves; a load or save of it there by uid " + std::to_string(ownUser()) +
                         " once the directory can be written finishes it\n");
  EXPECT_TRUE(snapshotOf(s.dir) == before);
  ::chmod(s.dir.c_str(), 0775);
  run = runAs(ownUser(), {s.dir + "/m.mp"}, s.top.path());
  EXPECT_EQ(run.status, 0) << run.err;
}

// How deep the chain of directories "d" under `dir` goes, walked without
// a path (which would be too long) and without holding a descriptor a level.
size_t depthOf(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  size_t depth = 0;
  while (fd >= 0) {
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ::close(fd);
    fd = next;
    if (fd >= 0) ++depth;
  }
  return depth;
}

// Built from the bottom: the deepest directory first, each then moved into
// a new one, so that no path gets long.
void makeDeepTree(const std::string& parent, const std::string& name, size_t depth) {
  const std::string top = parent + "/" + name, fresh = parent + "/.fresh";
  fs::create_directory(top);
  for (size_t i = 0; i < depth; ++i) {
    fs::create_directory(fresh);
    fs::rename(top, fresh + "/d");
    fs::rename(fresh, top);
  }
}
void removeDeepTree(const std::string& parent, const std::string& name) {
  const std::string top = parent + "/" + name, below = parent + "/.below";
  while (fs::exists(top + "/d")) {
    fs::rename(top + "/d", below);
    fs::remove(top);
    fs::rename(below, top);
  }
  fs::remove(top);
}

TEST(SharedDirectory, ADeepTreeAtAStagingNameIsLeftWhole) {
  Shared s;
  const std::string staging = std::string(kStagingName) + "-00000000000000dd";
  makeDeepTree(s.dir, staging, 16000);
  ASSERT_EQ(::chown((s.dir + "/" + staging).c_str(), ownUser(), ownGroup()), 0);
  const ToolRunResult run = runAs(ownUser(), {s.dir + "/m.mp", "/save", s.dir + "/", "m"}, s.top.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(depthOf(s.dir + "/" + staging), 16000u);
  removeDeepTree(s.dir, staging);
}

TEST(SharedDirectory, AJournalNamingMoreFilesThanALoadableMapIsRefusedAtOnce) {
  const MapFileNames huge{"m", 65535, 4096};
  const std::string staging = std::string(kStagingName) + "-00000000000000ee";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "an earlier version's journal" : "this version's journal");
    Shared s;
    const std::string name = earlier ? kJournalName : std::string(kJournalName) + "-m";
    const std::string bytes = earlier ? encodeJournal({staging, 1, huge}) : encodeIntent({false, staging, 1, huge});
    ASSERT_TRUE(writeBytes(s.dir + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    ASSERT_EQ(::chown((s.dir + "/" + name).c_str(), ownUser(), ownGroup()), 0);
    ASSERT_EQ(::chmod((s.dir + "/" + name).c_str(), 0644), 0);
    Snapshot before = snapshotOf(s.dir);
    // The journal of earlier versions stood for every map of the directory.
    const std::vector<std::string> args = earlier ? std::vector<std::string>{s.dir + "/q.mp", "/save", s.dir + "/", "q"}
                                                  : std::vector<std::string>{s.dir + "/m.mp"};
    const ToolRunResult run = runAs(ownUser(), args, s.top.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string ignored = "ignoring '" + name + "' in '" + s.dir + "': it names 268431361 files; a map that "
                                "can be loaded here has at most " + std::to_string(loadableFileLimit()) + "\n";
    EXPECT_EQ(run.err, earlier ? "sectormap: warning: loading " + s.dir + "/q.mp: " + ignored +
                                     "sectormap: warning: /save " + s.dir + "/ q: " + ignored
                               : "sectormap: warning: loading " + s.dir + "/m.mp: " + ignored);
    Snapshot after = snapshotOf(s.dir);
    EXPECT_EQ(after[name], before[name]);
  }
}

}  // namespace

namespace {

// In a sticky directory another user's file at a name an interrupted save
// must still put in place stops only that map, and the failure says why;
// once that file is gone the next run finishes the save.
TEST(SharedDirectory, AnotherUsersFileAtANameToPutInPlaceStopsOnlyThatMap) {
  if (!root()) GTEST_SKIP() << "runs as two other users, which needs root to set up";
  Shared s;
  ASSERT_EQ(::chown(s.dir.c_str(), 0, 0), 0);  // as /tmp is
  ASSERT_EQ(::chmod(s.dir.c_str(), 01777), 0);
  // A save of "m" with one more column of sectors, stopped past its commit
  // point before any file was put in place.
  TerrainMap wider;
  makeTestMap(wider, 3, 2, 6);
  ASSERT_NO_FATAL_FAILURE(saveStoppedAt(SystemCall::kRename, 1, kUser, wider, s.dir, "m"));
  const std::string theirs = s.dir + "/m002001.sec";
  ASSERT_TRUE(writeBytes(theirs, {'x'}));
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  const Snapshot before = snapshotOf(s.dir);

  ToolRunResult run = runAs(kUser, {s.dir + "/m.mp"}, s.top.path());
  EXPECT_EQ(run.err, "sectormap: cannot load map " + s.dir + "/m.mp (code 2): cannot enter directory '" + s.dir +
                         "' of header file '" + s.dir + "/m.mp': an interrupted save in '" + s.dir +
                         "' cannot be settled: cannot put 'm002001.sec' in place (Operation not permitted); once it "
                         "can be replaced, the next load or save of 'm.mp' there finishes it\n");
  run = runAs(kUser, {s.dir + "/q.mp", "/save", s.dir + "/", "q"}, s.top.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  Snapshot after = snapshotOf(s.dir);
  EXPECT_EQ(after[".smtmp-journal-m"], before.at(".smtmp-journal-m"));
  EXPECT_EQ(after["m002001.sec"], before.at("m002001.sec"));

  fs::remove(theirs);
  run = runAs(kUser, {s.dir + "/m.mp"}, s.top.path());
  EXPECT_EQ(run.err, "sectormap: warning: loading " + s.dir + "/m.mp: finished an interrupted save of 7 files in '" +
                         s.dir + "'\n");
  TerrainMap loaded;
  std::string err;
  ASSERT_EQ(loadMap(loaded, s.dir + "/m.mp", &err), 0) << err;
  EXPECT_TRUE(sameBlocks(loaded, wider));
}

}  // namespace

namespace {

// The same with the journal an earlier version kept for the whole
// directory: it stops only the map it names, and the others still load.
TEST(SharedDirectory, AnEarlierVersionsJournalThatCannotBeFinishedStopsOnlyItsMap) {
  if (!root()) GTEST_SKIP() << "runs as two other users, which needs root to set up";
  Shared s;
  ASSERT_EQ(::chown(s.dir.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(s.dir.c_str(), 01777), 0);
  // That version's save of a new "x" past its commit point: the journal,
  // and its staging directory holding both files.
  const std::string staging = std::string(kStagingName) + "-00000000000000cc";
  fs::create_directory(s.dir + "/" + staging);
  TerrainMap x;
  makeTestMap(x, 1, 1, 8);
  std::string err;
  ASSERT_EQ(saveMap(x, s.dir + "/" + staging + "/", "x", &err), 0) << err;
  const std::string journal = encodeJournal({staging, 1, {"x", 1, 1}});
  ASSERT_TRUE(writeBytes(s.dir + "/" + kJournalName, std::vector<uint8_t>(journal.begin(), journal.end())));
  giveTo(s.dir + "/" + staging, kUser);
  ::chmod((s.dir + "/" + staging).c_str(), 0700);
  ASSERT_EQ(::chown((s.dir + "/" + kJournalName).c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod((s.dir + "/" + kJournalName).c_str(), 0644), 0);
  // Another user's file where its sector file goes.
  ASSERT_TRUE(writeBytes(s.dir + "/x000000.sec", {'x'}));
  ASSERT_EQ(::chown((s.dir + "/x000000.sec").c_str(), kOther, kOther), 0);
  const Snapshot before = snapshotOf(s.dir);

  const std::string stopped = "an interrupted save in '" + s.dir + "' cannot be settled: cannot put 'x000000.sec' "
                              "in place (Operation not permitted); once it can be replaced, the next load or save of "
                              "'x.mp' there finishes it";
  ToolRunResult run = runAs(kUser, {s.dir + "/q.mp"}, s.top.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "sectormap: warning: loading " + s.dir + "/q.mp: " + stopped + "\n");
  run = runAs(kUser, {s.dir + "/x.mp"}, s.top.path());
  EXPECT_EQ(run.err, "sectormap: cannot load map " + s.dir + "/x.mp (code 2): cannot enter directory '" + s.dir +
                         "' of header file '" + s.dir + "/x.mp': " + stopped + "\n");
  EXPECT_TRUE(snapshotOf(s.dir) == before) << describe(snapshotOf(s.dir));
}

}  // namespace
