// Loads and saves trust nothing another user, or anyone, left in a map's
// directory: recovery acts only on what it proves is this user's own
// unfinished save, and a load never reads a save that is pending.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "map/map_files.h"
#include "platform/interrupt.h"
#include "platform/commit/journal.h"
#include "platform/commit/ownership.h"
#include "platform/commit/recovery.h"
#include "testing/map_compare.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/tool_run.h"
#include "testing/warning_text.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Sanitizers hold freed memory in a quarantine, which the saves between the
// loads fill.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kMemoryFactor = 4;
#else
constexpr long kMemoryFactor = 1;
#endif
#else
constexpr long kMemoryFactor = 1;
#endif

// Every name under a directory with its bytes (a link as "-> target").
std::map<std::string, std::vector<uint8_t>> snapshotOf(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded with the bytes of its target, and swapping one for the other would go
    // unseen.
    if (entry.is_symlink()) {
      const std::string target = "-> " + fs::read_symlink(entry.path()).string();
      files[name] = std::vector<uint8_t>(target.begin(), target.end());
    } else if (entry.is_regular_file() && entry.file_size() < (1u << 20)) {
      // Files of 1 MiB or more are not read but noted by name alone in the branch below, which
      // keeps the sparse journal of 4 GiB out of memory.
      files[name] = readBytes(entry.path().string());
    } else {
      // The suffix becomes part of the key, so a directory replaced by some other kind of entry
      // under the same name shows as a difference.
      files[name + (entry.is_directory() ? "/" : "|")] = {};
    }
  }
  return files;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A directory with the map "m" and the map "other", and a save of a new "m"
// stopped past its commit point: its staging directory and its journal, as
// this version writes it (`current`: ".smtmp-journal-m", the staging
// directory's identity recorded) or as an earlier one did (".smtmp-journal").
struct PendingSave {
  TempDir dir;
  std::string staging = std::string(kStagingName) + "-00000000000000ab";
  bool current;
  std::string journalName;

  explicit PendingSave(bool currentJournal = true)
      : current(currentJournal), journalName(currentJournal ? std::string(kJournalName) + "-m" : kJournalName) {
    TerrainMap old, other, fresh;
    makeTestMap(old, 2, 2, 1);
    makeTestMap(other, 1, 1, 3);
    makeTestMap(fresh, 2, 2, 2);
    std::string err;
    EXPECT_EQ(saveMap(old, dir.path() + "/", "m", &err), 0) << err;
    EXPECT_EQ(saveMap(other, dir.path() + "/", "other", &err), 0) << err;
    fs::create_directory(dir.file(staging));
    fs::permissions(dir.file(staging), fs::perms::owner_all);
    EXPECT_EQ(saveMap(fresh, dir.file(staging) + "/", "m", &err), 0) << err;
    journal(encode({staging, 1, {"m", 2, 2}}));
  }
  // The journal of a save that staged `j.names` in `j.staging`, committed.
  std::string encode(const Journal& j) const {
    if (!current) return encodeJournal(j);
    const std::string intent = encodeIntent({false, j.staging, j.slots, j.names});
    const Result<DecodedIntent> decoded = decodeIntent(intent, SIZE_MAX, UINT64_MAX);
    if (!decoded.ok()) return intent;  // a name no save writes: as it is
    const int fd = ::open(dir.file(staging).c_str(), O_RDONLY | O_DIRECTORY);
    const Result<JournalRecord> recorded = fd >= 0 ? directoryRecordOf(fd) : Result<JournalRecord>(Failure{});
    EXPECT_TRUE(recorded.ok());
    const JournalRecord identity = recorded.ok() ? recorded.value() : JournalRecord{};
    ::close(fd);
    return intent + encodeRecord(decoded.value().sum, RecordKind::kDirectory, 0, identity) +
           encodeRecord(decoded.value().sum, RecordKind::kCommit, 0, {0, j.names.count(), 0, 0});
  }
  void journal(const std::string& bytes) const {
    fs::remove(journalPath());
    EXPECT_TRUE(writeBytes(journalPath(), bytesOf(bytes)));
    fs::permissions(journalPath(), fs::perms(0644));
  }
  std::string journalPath() const { return dir.file(journalName); }
  std::string staged(const std::string& name) const { return dir.file(staging + "/" + name); }
};

struct Refusal {
  const char* what;
  void (*plant)(const PendingSave& save);
  std::string file;    // the file the warning names
  std::string reason;  // and why
  bool namesM;         // the journal reads as one of a save of "m"
  bool needsRoot;
  std::string currentReason = {};  // why, where this version's journal says it otherwise
  bool currentOnly = false;        // a proof earlier versions' journals do not hold
};

std::string stagingReason(const std::string& why) {
  return "its staging directory '.smtmp-staging-00000000000000ab' is " + why;
}

TEST(MapFilesTrust, RecoveryActsOnNothingItCannotProveIsThisUsersOwnUnfinishedSave) {
  const bool root = ::geteuid() == 0;
  const std::string longBase(256, 'l');
  const Refusal cases[] = {
      {"a name with ..", [](const PendingSave& s) { s.journal(s.encode({s.staging, 1, {"../x", 2, 2}})); },
       kJournalName, "it names '../x' (not a file name)", false, false},
      {"a name with /", [](const PendingSave& s) { s.journal(s.encode({s.staging, 1, {"a/b", 2, 2}})); },
       kJournalName, "it names 'a/b' (not a file name)", false, false},
      {"the name .", [](const PendingSave& s) { s.journal(s.encode({s.staging, 1, {".", 2, 2}})); },
       kJournalName, "it names '.' (not a file name)", false, false},
      {"the name ..", [](const PendingSave& s) { s.journal(s.encode({s.staging, 1, {"..", 2, 2}})); },
       kJournalName, "it names '..' (not a file name)", false, false},
      {"an empty name", [](const PendingSave& s) { s.journal(s.encode({s.staging, 1, {"", 2, 2}})); },
       kJournalName, "it names '' (not a file name)", false, false},
      {"an absolute name", [](const PendingSave& s) { s.journal(s.encode({s.staging, 1, {"/abs", 2, 2}})); },
       kJournalName, "it names '/abs' (not a file name)", false, false},
      {"a name longer than NAME_MAX",
       [](const PendingSave& s) { s.journal(s.encode({s.staging, 1, {std::string(256, 'l'), 2, 2}})); },
       kJournalName, "it names '" + longBase + "' (the name is 256 bytes long; the file system allows 255)", false,
       false},
      {"a name no map has",
       [](const PendingSave& s) { s.journal("sectormap journal 1\n1\n9 evil.conf\nend 0123456789abcdef\n"); },
       kJournalName, "it is not a journal of this tool", false, false},
      {"a staging directory outside the directory",
       [](const PendingSave& s) { s.journal(s.encode({"../" + s.staging, 1, {"m", 2, 2}})); }, kJournalName,
       "it is not a journal of this tool", false, false},
      {"a staged symbolic link",
       [](const PendingSave& s) {
         fs::remove(s.staged("m000000.sec"));
         fs::create_symlink(s.dir.file("other.mp"), s.staged("m000000.sec"));
       },
       kJournalName, "its staged 'm000000.sec' is a symbolic link", true, false},
      {"a staged directory",
       [](const PendingSave& s) {
         fs::remove(s.staged("m001001.sec"));
         fs::create_directory(s.staged("m001001.sec"));
       },
       kJournalName, "its staged 'm001001.sec' is a directory, not a file", true, false},
      {"a journal of another user",
       [](const PendingSave& s) { ASSERT_EQ(::chown(s.journalPath().c_str(), kNobody, kNobody), 0); },
       kJournalName, "owned by uid 65534, not by this user", true, true},
      {"a staging directory of another user",
       [](const PendingSave& s) { ASSERT_EQ(::chown(s.dir.file(s.staging).c_str(), kNobody, kNobody), 0); },
       kJournalName, stagingReason("owned by uid 65534, not by this user"), true, true},
      {"a group-writable journal",
       [](const PendingSave& s) { fs::permissions(s.journalPath(), fs::perms(0664)); }, kJournalName,
       "writable by its group or by others", true, false},
      {"a world-writable staging directory",
       [](const PendingSave& s) { fs::permissions(s.dir.file(s.staging), fs::perms(0707)); }, kJournalName,
       stagingReason("writable by its group or by others"), true, false},
      {"a journal that is a symbolic link",
       [](const PendingSave& s) {
         fs::rename(s.journalPath(), s.dir.file("elsewhere"));
         fs::create_symlink("elsewhere", s.journalPath());
       },
       kJournalName, "a symbolic link", false, false},
      {"a staging directory that is a symbolic link",
       [](const PendingSave& s) {
         fs::rename(s.dir.file(s.staging), s.dir.file("elsewhere"));
         fs::create_symlink("elsewhere", s.dir.file(s.staging));
       },
       kJournalName, stagingReason("a symbolic link"), true, false},
      {"a directory in the journal's place",
       [](const PendingSave& s) {
         fs::remove(s.journalPath());
         fs::create_directory(s.journalPath());
       },
       kJournalName, "a directory, not a file", false, false},
      {"a 4 GiB sparse journal",
       [](const PendingSave& s) { ASSERT_EQ(::truncate(s.journalPath().c_str(), off_t{4} << 30), 0); },
       kJournalName, "4294967296 bytes long; a journal has at most 4096", false, false,
       "4294967296 bytes long; the journal of its map has at most " +
           std::to_string(encodeIntent({false, PendingSave().staging, 1, {"m", 2, 2}}).size() + 2 * kRecordBytes)},
      {"a staging directory put in the place of the one it made",
       [](const PendingSave& s) {
         fs::rename(s.dir.file(s.staging), s.dir.file("elsewhere"));
         fs::create_directory(s.dir.file(s.staging));
         fs::permissions(s.dir.file(s.staging), fs::perms::owner_all);
         for (const auto& entry : fs::directory_iterator(s.dir.file("elsewhere")))
           fs::copy_file(entry.path(), s.staged(entry.path().filename().string()));
       },
       kJournalName, stagingReason("not the directory it made there"), true, false, {}, true},
  };
  struct rusage before;
  ::getrusage(RUSAGE_SELF, &before);
  int needRoot = 0;
  for (const bool current : {false, true}) {
  for (const Refusal& c : cases) {
    if (c.currentOnly && !current) continue;
    SCOPED_TRACE(std::string(c.what) + (current ? ", this version's journal" : ", an earlier version's journal"));
    if (c.needsRoot && !root) {
      ++needRoot;
      continue;
    }
    PendingSave save(current);
    c.plant(save);
    const auto planted = snapshotOf(save.dir.path());
    const std::string ignored = "ignoring '" + save.journalName + "' in '" + save.dir.path() +
                                "': " + (current && !c.currentReason.empty() ? c.currentReason : c.reason);
    TerrainMap map;
    std::string err;
    Warnings warning;
    // A load of another map goes on: an earlier version's journal, which
    // stood for the whole directory, is told of; a map's own journal is the
    // business of that map alone.
    EXPECT_EQ(loadMap(map, save.dir.file("other.mp"), &err, &warning), 0) << err;
    EXPECT_EQ(warningText(warning), current ? "" : ignored);
    // A load of the map it names refuses while the files may be a mix.
    warning = Warnings{};
    const int code = loadMap(map, save.dir.file("m.mp"), &err, &warning);
    EXPECT_EQ(code, c.namesM ? 7 : 0) << err;
    // Refused, the load says why in its failure; else in a warning.
    EXPECT_EQ(warningText(warning), c.namesM ? "" : ignored);
    if (c.namesM) {
      EXPECT_EQ(err.rfind("an unfinished save of 'm.mp' is pending in '" + save.dir.path() + "' ('" + save.journalName,
                          0), 0u) << err;
      EXPECT_NE(err.find(ignored.substr(ignored.find("': ") + 3)), std::string::npos) << err;
      // The way out: another user's run, or for this user's own journal that
      // no run can settle, the user.
      struct stat st;
      ASSERT_EQ(::lstat(save.journalPath().c_str(), &st), 0);
      const std::string wayOut = st.st_uid == ::geteuid()
                                     ? "; put back what it names, or remove '" + save.journalName +
                                           "' to keep the files as they are"
                                     : "; the next load or save of it there by uid " + std::to_string(st.st_uid) +
                                           " finishes it";
      EXPECT_TRUE(err.ends_with(wayOut)) << err;
    }
    // A save of another map there goes ahead; one of the map it names, or
    // whose journal's name it takes, is refused.
    TerrainMap other;
    makeTestMap(other, 1, 1, 4);
    EXPECT_EQ(saveMap(other, save.dir.path() + "/", "third", &err), 0) << err;
    if (current || c.namesM) {
      EXPECT_EQ(saveMap(other, save.dir.path() + "/", "m", &err), 1);
      EXPECT_NE(err.find("cannot save 'm.mp' into '" + save.dir.path() + "'"), std::string::npos) << err;
    }
    auto now = snapshotOf(save.dir.path());
    EXPECT_EQ(now.erase("third.mp") + now.erase("third000000.sec"), 2u);
    EXPECT_TRUE(now == planted) << "something was renamed or removed";
  }
  }
  struct rusage after;
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024 * kMemoryFactor) << "KiB more at the peak";
  if (needRoot > 0) GTEST_SKIP() << needRoot << " cases with files of another user need root to set up";
}

// The fixture of the table is a genuine unfinished save: untouched, the next
// load finishes it.
TEST(MapFilesTrust, AnUntouchedPendingSaveOfThisUserIsFinished) {
  for (const bool current : {false, true}) {
  SCOPED_TRACE(current ? "this version's journal" : "an earlier version's journal");
  PendingSave save(current);
  TerrainMap map, fresh;
  std::string err;
  Warnings warning;
  ASSERT_EQ(loadMap(map, save.dir.file("m.mp"), &err, &warning), 0) << err;
  EXPECT_EQ(warningText(warning), "finished an interrupted save of 5 files in '" + save.dir.path() + "'");
  makeTestMap(fresh, 2, 2, 2);
  EXPECT_TRUE(sameBlocks(map, fresh));
  EXPECT_FALSE(fileExists(save.journalPath()));
  EXPECT_FALSE(fs::exists(save.dir.file(save.staging)));
  }
}

}  // namespace

namespace {

// A directory its reader may enter but not list (0711) cannot be locked by
// that reader: a load there still finds a pending journal by its path and
// refuses, instead of reading what may be a mix of two saves.
TEST(MapFilesTrust, ALoadThatCannotLockTheDirectoryRefusesBesideAPendingJournal) {
  if (::geteuid() != 0) GTEST_SKIP() << "a reader other than the owner needs root to set up";
  PendingSave save;
  for (const auto& entry : fs::recursive_directory_iterator(save.dir.path()))
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0644));
  ASSERT_EQ(::chmod(save.dir.path().c_str(), 0711), 0);
  const auto planted = snapshotOf(save.dir.path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    TerrainMap map;
    std::string err;
    const int code = loadMap(map, save.dir.file("m.mp"), &err);
    const bool told = err.find("cannot be locked (Permission denied) and holds the journal of an unfinished save "
                               "('" + save.journalName + "' of uid 0)") != std::string::npos;
    ::_exit(code == 7 && told ? 0 : 10 + code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(snapshotOf(save.dir.path()) == planted);
}

}  // namespace

namespace {

// Runs of one user that another user would hold up or mislead through the
// directory lock: the tool itself, started as the victim.
constexpr uid_t kVictim = 4242, kIntruder = 4343;
constexpr gid_t kSharedGroup = 4444;
constexpr char kSetpriv[] = "/usr/bin/setpriv";

// Why these runs cannot be made here, or empty.
std::string whyNoOtherUsers() {
  if (::geteuid() != 0) return "runs as other users need root";
  if (::access(kSetpriv, X_OK) != 0) return "setpriv (util-linux) is not installed";
  return "";
}

// The tool run as `uid`, with `gid` its only group; its errors go to `errDir`.
ToolRunResult runAs(uid_t uid, gid_t gid, const std::vector<std::string>& args, const std::string& errDir) {
  std::vector<std::string> all = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups",
                                  SECTORMAP_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return runTool(kSetpriv, all, errDir);
}

// The victim's map "m" in `dir`, its files the victim's.
void victimsMap(const std::string& dir) {
  TerrainMap map;
  makeTestMap(map, 2, 2, 5);
  std::string err;
  ASSERT_EQ(saveMap(map, dir + "/", "m", &err), 0) << err;
  for (const auto& entry : fs::directory_iterator(dir)) ASSERT_EQ(::chown(entry.path().c_str(), kVictim, kVictim), 0);
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Another user's lock on the victim's own directory, which anyone who may
// list it can take, keeps no load or save of the victim waiting.
TEST(MapFilesTrust, AnotherUsersLockOnTheDirectoryHoldsUpNoRun) {
  if (const std::string why = whyNoOtherUsers(); !why.empty()) GTEST_SKIP() << why;
  TempDir base, errors;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  const std::string dir = base.file("own");
  fs::create_directory(dir);
  ASSERT_NO_FATAL_FAILURE(victimsMap(dir));
  ASSERT_EQ(::chown(dir.c_str(), kVictim, kVictim), 0);
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // as the other user's run would
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const ToolRunResult r = runAs(kVictim, kVictim, {dir + "/m.mp", "/save", dir + "/", "n"}, errors.path());
  ::close(held);
  EXPECT_TRUE(r.exited) << r.trouble;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fileExists(dir + "/n001001.sec"));
  EXPECT_EQ(namesIn(dir).size(), 10u) << "only the two maps";
}

// Another user's file, link or FIFO at the victim's lock file's name, where
// the victim cannot remove it (a sticky directory) or may not (a directory
// of a group): the victim's load and save end, with one line that names it,
// and nothing of it or of what it leads to changes.
TEST(MapFilesTrust, ALockFileNameAnotherUserTookFirstHoldsUpNoRunAndStaysAsItWas) {
  if (const std::string why = whyNoOtherUsers(); !why.empty()) GTEST_SKIP() << why;
  struct Place {
    const char* what;
    mode_t mode;
    gid_t group;
  } places[] = {{"a sticky directory", 01777, 0}, {"a directory of a group", 0770, kSharedGroup}};
  struct Plant {
    const char* what;  // as the warning names it
    void (*make)(const std::string& at, const std::string& precious);
  } plants[] = {
      {"a file of uid 4343", [](const std::string& at, const std::string&) { ASSERT_TRUE(writeBytes(at, {'x', 'y'})); }},
      {"a symbolic link of uid 4343",
       [](const std::string& at, const std::string& precious) { fs::create_symlink(precious, at); }},
      {"a FIFO of uid 4343", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
  };
  for (const Place& place : places) {
    for (const Plant& plant : plants) {
      SCOPED_TRACE(std::string(plant.what) + " in " + place.what);
      TempDir base, errors;
      ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
      const std::string dir = base.file("shared"), precious = base.file("precious");
      fs::create_directory(dir);
      ASSERT_NO_FATAL_FAILURE(victimsMap(dir));
      ASSERT_EQ(::chown(dir.c_str(), 0, place.group), 0);
      ASSERT_EQ(::chmod(dir.c_str(), place.mode), 0);
      ASSERT_TRUE(writeBytes(precious, {'p'}));
      ASSERT_EQ(::chown(precious.c_str(), kVictim, kVictim), 0);
      const std::string at = dir + "/.smtmp-lock-" + std::to_string(kVictim);
      ASSERT_NO_FATAL_FAILURE(plant.make(at, precious));
      ASSERT_EQ(::lchown(at.c_str(), kIntruder, kIntruder), 0);
      const auto before = snapshotOf(base.path());
      struct stat planted;
      ASSERT_EQ(::lstat(at.c_str(), &planted), 0);

      const ToolRunResult r =
          runAs(kVictim, place.group == 0 ? kVictim : place.group, {dir + "/m.mp", "/save", dir + "/", "m"}, errors.path());
      EXPECT_TRUE(r.exited) << r.trouble;
      EXPECT_EQ(r.status, 0) << r.err;
      const std::string start = "sectormap: warning: '" + at + "' is " + plant.what +
                                ", not this user's lock file: locking '" + at + "-";
      const std::string end = "' instead, until uid 4343 removes it\n";
      EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
      EXPECT_EQ(r.err.size(), start.size() + 16 + end.size()) << r.err;
      EXPECT_TRUE(r.err.ends_with(end)) << r.err;
      struct stat now;
      ASSERT_EQ(::lstat(at.c_str(), &now), 0);
      EXPECT_TRUE(now.st_ino == planted.st_ino && now.st_mode == planted.st_mode && now.st_uid == kIntruder &&
                  now.st_mtim.tv_nsec == planted.st_mtim.tv_nsec && now.st_mtim.tv_sec == planted.st_mtim.tv_sec);
      // The map saved over itself: the same names and bytes, the same link.
      EXPECT_TRUE(snapshotOf(base.path()) == before) << "changed or left behind";
    }
  }
}

// A directory its user cannot write in (here, their own, made read-only)
// holds no lock file, and a load there goes on without one.
TEST(MapFilesTrust, AMapInADirectoryItsUserCannotWriteStillLoads) {
  const bool root = ::geteuid() == 0;  // root writes anywhere: the run is then another user's
  if (const std::string why = whyNoOtherUsers(); root && !why.empty()) GTEST_SKIP() << why;
  TempDir base, errors;
  const std::string dir = base.file("kept");
  fs::create_directory(dir);
  if (root) {
    ASSERT_NO_FATAL_FAILURE(victimsMap(dir));
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.c_str(), kVictim, kVictim), 0);
    ASSERT_EQ(::chmod(errors.path().c_str(), 0777), 0);
  } else {
    TerrainMap map;
    makeTestMap(map, 2, 2, 5);
    std::string err;
    ASSERT_EQ(saveMap(map, dir + "/", "m", &err), 0) << err;
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const auto before = snapshotOf(dir);
  const std::vector<std::string> args = {dir + "/m.mp", "/info", errors.file("info.json")};
  const ToolRunResult r = root ? runAs(kVictim, kVictim, args, errors.path()) : runTool(SECTORMAP_BINARY, args, errors.path());
  ::chmod(dir.c_str(), 0755);
  EXPECT_TRUE(r.exited) << r.trouble;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fileExists(errors.file("info.json")));
  EXPECT_TRUE(snapshotOf(dir) == before);
}

// Settling a journal is a step like any other: a termination signal stops
// it between two files, the journal stays, and the next run settles it.
TEST(MapFilesTrust, ASignalStopsRecoveryAndTheNextRunSettlesIt) {
  PendingSave save;
  const auto planted = snapshotOf(save.dir.path());
  TerrainMap map;
  std::string err;
  Warnings warning;
  setPendingSignal(SIGTERM);
  const int code = loadMap(map, save.dir.file("m.mp"), &err, &warning);
  clearPendingSignal();
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find("an interrupted save in '" + save.dir.path() + "' cannot be settled: interrupted by SIGTERM"),
            std::string::npos)
      << err;
  EXPECT_TRUE(snapshotOf(save.dir.path()) == planted);
  ASSERT_EQ(loadMap(map, save.dir.file("m.mp"), &err, &warning), 0) << err;
  EXPECT_EQ(warningText(warning), "finished an interrupted save of 5 files in '" + save.dir.path() + "'");
  EXPECT_FALSE(fileExists(save.journalPath()));
}


// Another user's save takes no lock of this user's, so a load checks at its
// end that no save of the map began or ended while it read the sectors:
// one that ended is read again and gives the map saved; one that stands
// refuses the load, never a mix of two saves.
struct SaveMeanwhile {
  static inline std::string dir;
  static inline int reads = 0;
  static inline bool standing = false;  // the other user's save begun and left standing
  // The other user's save, made while the sectors are read the first time.
  static void during() {
    if (++reads > 1) return;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(4343) != 0 || ::setuid(4343) != 0) ::_exit(2);
      TerrainMap fresh;
      makeTestMap(fresh, 2, 2, 9);
      std::string err;
      if (saveMap(fresh, dir + "/", "m", &err) != 0) ::_exit(3);
      if (standing) {
        const std::string bytes = encodeIntent({false, std::string(kStagingName) + "-00000000000000cd", 1, {"m", 2, 2}});
        if (!writeBytes(dir + "/" + journalNameOf("m", 255), std::vector<uint8_t>(bytes.begin(), bytes.end())))
          ::_exit(4);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
};

TEST(MapFilesTrust, ALoadDuringAnotherUsersSaveReadsTheMapAgainOrRefusesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's save beside this user's load needs root to be made";
  for (const bool standing : {false, true}) {
    SCOPED_TRACE(standing ? "a save begun and standing" : "a save ended");
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    TerrainMap old, fresh, loaded;
    makeTestMap(old, 2, 2, 1);
    makeTestMap(fresh, 2, 2, 9);
    std::string err;
    ASSERT_EQ(saveMap(old, dir.path() + "/", "m", &err), 0) << err;
    SaveMeanwhile::dir = dir.path();
    SaveMeanwhile::reads = 0;
    SaveMeanwhile::standing = standing;
    setSectorsReadHookForTests(SaveMeanwhile::during);
    const int code = loadMap(loaded, dir.file("m.mp"), &err);
    setSectorsReadHookForTests(nullptr);
    if (!standing) {
      ASSERT_EQ(code, 0) << err;
      EXPECT_EQ(SaveMeanwhile::reads, 2);
      EXPECT_TRUE(sameBlocks(loaded, fresh)) << "the map saved meanwhile";
    } else {
      EXPECT_EQ(code, 7);
      EXPECT_NE(err.find("an unfinished save of 'm.mp' is pending"), std::string::npos) << err;
      EXPECT_EQ(SaveMeanwhile::reads, 1);
    }
  }
}

}  // namespace
