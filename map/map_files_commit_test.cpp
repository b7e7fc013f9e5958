// A save is all or nothing: every system call of a save is failed in turn,
// and the process is stopped dead at each in turn, and the directory must
// then hold exactly the old map or exactly the new one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "map/map_files.h"
#include "platform/commit/directory_lock.h"
#include "platform/commit/file_set_commit.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "platform/usable_cores.h"
#include "platform/commit/system_calls.h"
#include "testing/map_compare.h"
#include "testing/test_files.h"
#include "testing/test_maps.h"
#include "testing/warning_text.h"

namespace {

namespace fs = std::filesystem;

// Every name in a directory, hidden ones included, with its bytes (a link as
// "-> target"), so that a leftover or a changed byte shows.
using Snapshot = std::map<std::string, std::vector<uint8_t>>;

Snapshot snapshotOf(const std::string& dir) {
  Snapshot files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      const std::string target = "-> " + fs::read_symlink(entry.path()).string();
      files[name] = std::vector<uint8_t>(target.begin(), target.end());
    } else if (entry.is_directory()) {
      files[name + "/"] = {};
      for (const auto& [inner, bytes] : snapshotOf(entry.path().string())) files[name + "/" + inner] = bytes;
    } else if (entry.is_regular_file()) {
      files[name] = readBytes(entry.path().string());
    } else {
      files[name + "|"] = {};  // a FIFO or a device: not to be opened
    }
  }
  return files;
}

void restore(const std::string& dir, const Snapshot& files) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  for (const auto& [name, bytes] : files) ASSERT_TRUE(writeBytes(dir + "/" + name, bytes)) << name;
}

std::string describe(const Snapshot& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += name + " (" + std::to_string(bytes.size()) + ") ";
  return text;
}

// The seam's state for one run: the calls so far, the one to fail (or stop
// at), and a trace of kinds and names.
struct Seam {
  std::atomic<int> calls{0};
  int failAt = 0;
  bool crash = false;
  int signalAt = 0;  // a termination signal arrives at this call
  std::atomic<int> renames{0};
  int failRenameAt = 0;  // the rename to fail (or stop at), counting renames alone
  bool failFlushes = false;  // every flush ahead fails
  std::mutex mutex;
  std::vector<std::pair<SystemCall, std::string>> trace;
};
Seam* seam = nullptr;

int seamHook(SystemCall call, const char* name) {
  const int n = ++seam->calls;
  {
    std::lock_guard<std::mutex> guard(seam->mutex);
    seam->trace.emplace_back(call, name != nullptr ? name : "");
  }
  if (n == seam->signalAt) setPendingSignal(SIGTERM);
  if (call == SystemCall::kFlushAhead && seam->failFlushes) return EIO;
  const bool failRename = call == SystemCall::kRename && ++seam->renames == seam->failRenameAt;
  if (n != seam->failAt && !failRename) return 0;
  if (seam->crash) ::_exit(99);  // as SIGKILL would: no cleanup, no unwinding
  return EIO;
}

class SeamScope {
 public:
  explicit SeamScope(Seam& s) {
    seam = &s;
    setSystemCallHook(seamHook);
  }
  ~SeamScope() {
    setSystemCallHook(nullptr);
    seam = nullptr;
  }
};

// A directory holding the map "m" (2 x 2 sectors unless told), and a
// different map of the same size in memory to be saved there: over "m", or
// as "n" beside it; or "m" with one sector changed, whose other sector
// files stay as they are.
struct Scene {
  TempDir dir;
  TerrainMap newMap;
  std::string name;
  Snapshot before, after;

  explicit Scene(const std::string& saveAs, uint32_t sectorsX = 2, uint32_t sectorsY = 2, bool oneChanged = false)
      : name(saveAs) {
    TerrainMap old;
    makeTestMap(old, sectorsX, sectorsY, 1);
    std::string err;
    EXPECT_EQ(saveMap(old, dir.path() + "/", "m", &err), 0) << err;
    before = snapshotOf(dir.path());
    makeTestMap(newMap, sectorsX, sectorsY, oneChanged ? 1 : 2);
    if (oneChanged) newMap.sectors[1].groundTiles[0] ^= 1;
    TempDir reference;
    restore(reference.path(), before);
    EXPECT_EQ(saveMap(newMap, reference.path() + "/", name, &err), 0) << err;
    after = snapshotOf(reference.path());
    EXPECT_TRUE(before != after);
  }

  int save(std::string* err, Warnings* warning = nullptr) {
    return saveMap(newMap, dir.path() + "/", name, err, warning);
  }

  // What the next runs do first: a load of the map in the directory, then
  // one of the map saved, which settles its journal (that load finds no
  // header where the save was undone).
  void recover() {
    TerrainMap map;
    std::string err;
    Warnings warning;
    EXPECT_EQ(loadMap(map, dir.file("m.mp"), &err, &warning), 0) << err;
    const int code = loadMap(map, dir.file(name + ".mp"), &err, &warning);
    EXPECT_TRUE(code == 0 || (code == 1 && !fileExists(dir.file(name + ".mp")))) << err;
  }
};

// Positions (1-based) in a trace of an undisturbed save.
struct Landmarks {
  int firstNamed = 0;    // the first call on one of the map's files
  int firstStaged = 0;   // the first staged file created
  int commitPoint = 0;   // the commit record synced; made in place, the header's rename
  int inPlace = 0;       // the directory synced after the last rename
  int journalOpen = 0;   // the journal created, before anything it names is made
  int journalOnDisk = 0; // the directory synced after that
  int firstDirectory = 0;  // the staging directory made
  int firstRename = 0;
  int lastRename = 0;
  int lastStagedSync = 0;
  int firstSector = 0;   // the first sector file created
  // A new map made in place: its sector files linked to their names once
  // recorded, one rename (the header's), which is the commit point.
  bool newInPlace = false;
};

bool isMapFile(const std::string& name) {
  return name.size() > 3 && (name.ends_with(".mp") || name.ends_with(".sec"));
}

Landmarks landmarksOf(const std::vector<std::pair<SystemCall, std::string>>& trace, const std::string& dir) {
  Landmarks at;
  for (size_t i = 0; i < trace.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const auto& [call, name] = trace[i];
    if (at.firstNamed == 0 && isMapFile(name)) at.firstNamed = n;
    if (at.firstStaged == 0 && call == SystemCall::kOpen && isMapFile(name)) at.firstStaged = n;
    if (call == SystemCall::kOpen && name.starts_with(kJournalName)) at.journalOpen = n;
    if (call == SystemCall::kMakeDirectory && at.firstDirectory == 0) at.firstDirectory = n;
    if (call == SystemCall::kSyncFileSystem || (call == SystemCall::kSyncData && name != kJournalName) ||
        (call == SystemCall::kSyncDirectory && name == kStagingName))
      at.lastStagedSync = n;
    if (call == SystemCall::kSyncData && name == kJournalName && at.firstRename == 0) at.commitPoint = n;
    if (call == SystemCall::kSyncDirectory && name == dir) {
      if (at.journalOpen != 0 && at.journalOnDisk == 0) at.journalOnDisk = n;
      if (at.firstRename != 0) at.inPlace = n;
    }
    if (call == SystemCall::kLink) at.newInPlace = true;
    if (call == SystemCall::kRename) {
      if (at.firstRename == 0) at.firstRename = n;
      at.lastRename = n;
    }
    if (at.firstSector == 0 && call == SystemCall::kOpen && name.ends_with(".sec")) at.firstSector = n;
  }
  if (at.newInPlace) at.commitPoint = at.lastRename;
  return at;
}

// The code a save must report when call `k` of `trace` fails.
int expectedCode(const std::vector<std::pair<SystemCall, std::string>>& trace, const Landmarks& at, int k) {
  if (k > at.inPlace) return 0;
  const std::string& name = trace[static_cast<size_t>(k) - 1].second;
  if (name.ends_with(".mp")) return 2;
  if (name.ends_with(".sec")) return 3;
  if (at.newInPlace && k >= at.firstStaged && k < at.firstSector) return 2;  // the journal of the header staged ahead
  return k < at.firstStaged ? 1 : 3;  // the directory before staging, the set after
}

std::vector<std::pair<SystemCall, std::string>> traceOfSave(Scene& scene) {
  Seam s;
  {
    SeamScope scope(s);
    std::string err;
    EXPECT_EQ(scene.save(&err), 0) << err;
  }
  EXPECT_TRUE(snapshotOf(scene.dir.path()) == scene.after) << describe(snapshotOf(scene.dir.path()));
  restore(scene.dir.path(), scene.before);
  return s.trace;
}

// The trace of an undisturbed save in the scene, and its landmarks.
std::pair<std::vector<std::pair<SystemCall, std::string>>, Landmarks> tracedSave(Scene& scene) {
  auto trace = traceOfSave(scene);
  const Landmarks at = landmarksOf(trace, scene.dir.path());
  return {std::move(trace), at};
}

// Over "m" the files are staged and renamed after the journal; "n" is a new
// map, made in place after its journal, and the header's rename commits it.
// The scenes every call is failed and stopped at: over "m", "n" beside it,
// over "m" with one of its 4 sectors changed.
struct SceneKind {
  const char* what;
  const char* name;
  bool oneChanged;
};
constexpr SceneKind kScenes[] = {{"m", "m", false}, {"n", "n", false}, {"m, one sector changed", "m", true}};

TEST(MapFilesCommit, CallsComeInTheOrderOfTheProtocol) {
  for (const SceneKind& kind : kScenes) {
    const std::string name = kind.name;
    SCOPED_TRACE(kind.what);
    Scene scene(name, 2, 2, kind.oneChanged);
    const auto& [trace, at] = tracedSave(scene);
    const bool replacing = name == "m";
    EXPECT_EQ(at.newInPlace, !replacing);
    ASSERT_GT(at.journalOpen, 0);
    ASSERT_GT(at.commitPoint, 0);
    ASSERT_GT(at.firstRename, 0);
    EXPECT_LT(at.journalOnDisk, at.firstDirectory) << "the journal on disk before the staging directory is made";
    EXPECT_LT(at.journalOnDisk, at.firstStaged);
    int journalSynced = 0;  // the journal's data, then its directory
    for (int k = at.journalOpen; k <= static_cast<int>(trace.size()) && journalSynced < 2; ++k) {
      const auto& [call, file] = trace[static_cast<size_t>(k) - 1];
      if ((journalSynced == 0 && call == SystemCall::kSyncData && file == kJournalName) ||
          (journalSynced == 1 && call == SystemCall::kSyncDirectory && file == scene.dir.path()))
        ++journalSynced;
      if (journalSynced == 2) {
        EXPECT_LT(k, replacing ? at.firstRename : at.firstSector) << "the journal synced before any file changes";
      }
    }
    EXPECT_EQ(journalSynced, 2);
    EXPECT_LT(at.lastStagedSync, at.commitPoint) << "the new files and their names synced before the commit point";
    EXPECT_GT(at.inPlace, at.lastRename) << "the directory synced after the last rename";
    for (int k = 1; k < at.commitPoint; ++k) {
      const SystemCall call = trace[static_cast<size_t>(k) - 1].first;
      EXPECT_NE(call, SystemCall::kRename) << "call " << k << " replaces a file before the commit point";
      EXPECT_FALSE(call == SystemCall::kUnlink && isMapFile(trace[static_cast<size_t>(k) - 1].second));
    }
    // Over "m" 5 files renamed (with one sector changed, its file and the
    // header), a new map only its header; the header last.
    int renames = 0;
    for (const auto& [call, file] : trace) renames += call == SystemCall::kRename;
    EXPECT_EQ(renames, !replacing ? 1 : kind.oneChanged ? 2 : 5);
    EXPECT_EQ(trace[static_cast<size_t>(at.lastRename) - 1].second, name + ".mp");
  }
}

TEST(MapFilesCommit, AFailureAtAnyCallLeavesTheOldMapOrTheNewOne) {
  for (const SceneKind& kind : kScenes) {
    SCOPED_TRACE(kind.what);
    Scene scene(kind.name, 2, 2, kind.oneChanged);
    const auto& [trace, at] = tracedSave(scene);
    const int total = static_cast<int>(trace.size());
    ASSERT_GT(total, 20);
    for (int k = 1; k <= total; ++k) {
      SCOPED_TRACE("failing call " + std::to_string(k) + " of " + std::to_string(total) + ": " +
                   trace[static_cast<size_t>(k) - 1].second);
      std::string err;
      Warnings warning;
      Seam s;
      s.failAt = k;
      int code = 0;
      {
        SeamScope scope(s);
        code = scene.save(&err, &warning);
      }
      EXPECT_EQ(code, expectedCode(trace, at, k)) << err;
      EXPECT_EQ(code != 0, !err.empty()) << err;
      if (k <= at.commitPoint) {
        EXPECT_TRUE(snapshotOf(scene.dir.path()) == scene.before) << describe(snapshotOf(scene.dir.path()));
      } else {
        scene.recover();
        EXPECT_TRUE(snapshotOf(scene.dir.path()) == scene.after) << describe(snapshotOf(scene.dir.path()));
      }
      restore(scene.dir.path(), scene.before);
    }
  }
}

// Runs the scene's save in a child that the seam `s` stops dead where it
// says, as a crash would.
void saveStoppedBy(Scene& scene, Seam& s) {
  s.crash = true;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SeamScope scope(s);
    std::string err;
    ::_exit(scene.save(&err) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 99);
}

TEST(MapFilesCommit, AProcessStoppedAtAnyCallLeavesTheOldMapOrTheNewOneAfterTheNextRun) {
  for (const SceneKind& kind : kScenes) {
    SCOPED_TRACE(kind.what);
    Scene scene(kind.name, 2, 2, kind.oneChanged);
    const auto& [trace, at] = tracedSave(scene);
    const int total = static_cast<int>(trace.size());
    for (int k = 1; k <= total; ++k) {
      SCOPED_TRACE("stopped at call " + std::to_string(k) + " of " + std::to_string(total));
      Seam s;
      s.failAt = k;
      ASSERT_NO_FATAL_FAILURE(saveStoppedBy(scene, s));
      scene.recover();
      const Snapshot now = snapshotOf(scene.dir.path());
      EXPECT_TRUE(now == scene.before || now == scene.after) << describe(now);
      if (k <= at.journalOpen) {
        EXPECT_TRUE(now == scene.before) << describe(now);
      }
      if (k > at.commitPoint) {
        EXPECT_TRUE(now == scene.after) << describe(now);
      }
      restore(scene.dir.path(), scene.before);
    }
  }
}

// Over a map of more files than a few, the sector files are renamed into
// place on several threads, the header alone after them: a failure or a
// stop at any of those renames leaves the commit to the next run, which
// finishes it.
TEST(MapFilesCommit, ManyFilesRenamedAtOnceAreFinishedByTheNextRunAfterAFailureOrAStop) {
  Scene scene("m", 17, 16);  // 273 files
  const auto& [trace, at] = tracedSave(scene);
  int renames = 0;
  for (const auto& [call, file] : trace) renames += call == SystemCall::kRename;
  ASSERT_EQ(renames, 17 * 16 + 1);
  EXPECT_EQ(trace[static_cast<size_t>(at.lastRename) - 1].second, "m.mp");
  EXPECT_GT(at.firstRename, at.commitPoint);
  // By the count of renames alone: the calls before them vary with the
  // threads' timing.
  for (const bool crash : {false, true}) {
    for (const int k : {1, 2, 150, renames - 1, renames}) {
      SCOPED_TRACE(std::string(crash ? "stopped" : "failed") + " at rename " + std::to_string(k) + " of " +
                   std::to_string(renames));
      if (crash) {
        Seam s;
        s.failRenameAt = k;
        ASSERT_NO_FATAL_FAILURE(saveStoppedBy(scene, s));
      } else {
        std::string err;
        Seam s;
        s.failRenameAt = k;
        int code = 0;
        {
          SeamScope scope(s);
          code = scene.save(&err);
        }
        // Whichever sector file's rename the call was, the header's is the last.
        EXPECT_EQ(code, k == renames ? 2 : 3) << err;
        EXPECT_NE(err.find("finishes the save"), std::string::npos) << err;
        const Snapshot now = snapshotOf(scene.dir.path());
        EXPECT_TRUE(now != scene.before && now != scene.after) << "a failed rename leaves the commit unfinished";
      }
      scene.recover();
      EXPECT_TRUE(snapshotOf(scene.dir.path()) == scene.after) << describe(snapshotOf(scene.dir.path()));
      restore(scene.dir.path(), scene.before);
    }
  }
}

// Pins the calling process to the first two processors it may use.
bool pinToTwoProcessors() {
  cpu_set_t all, two;
  CPU_ZERO(&two);
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return false;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++taken;
  return ::sched_setaffinity(0, sizeof two, &two) == 0;
}

// Each staged file's writeback is started as it is finished where the save
// may run on more than two processors; on two it is left to the kernel's
// flushers, and the map saved is the same.
TEST(MapFilesCommit, OnTwoProcessorsTheWritebackIsLeftToTheKernel) {
  if (usableCores() <= 2) GTEST_SKIP() << "the tests run on at most two processors; the save on more needs three";
  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned to two processors" : "on every processor it may use");
    Scene scene("m");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (pinned && !pinToTwoProcessors()) ::_exit(91);
      Seam s;
      int code = 0;
      {
        SeamScope scope(s);
        std::string err;
        code = scene.save(&err);
      }
      if (code != 0) ::_exit(92);
      int writebacks = 0;
      for (const auto& [call, file] : s.trace) writebacks += call == SystemCall::kStartWriteback;
      ::_exit(writebacks == 0 ? 0 : writebacks == 5 ? 5 : 93);  // the map's 5 files
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), pinned ? 0 : 5);
    EXPECT_TRUE(snapshotOf(scene.dir.path()) == scene.after) << describe(snapshotOf(scene.dir.path()));
  }
}

// Dirty and Writeback of /proc/meminfo, in MiB.
uint64_t othersUnwrittenMiB() {
  std::ifstream info("/proc/meminfo");
  std::string key;
  uint64_t kib = 0, total = 0;
  std::string unit;
  while (info >> key >> kib) {
    std::getline(info, unit);
    if (key == "Dirty:" || key == "Writeback:") total += kib;
  }
  return total / 1024;
}

// There a save of many files sets the kernel's flushers on as the staged
// data grows, while it stages; a flush that fails changes nothing.
TEST(MapFilesCommit, OnTwoProcessorsTheFlushersAreSetOnWhileTheFilesAreStaged) {
  TerrainMap map;
  makeTestMap(map, 80, 80, 3);  // 6,400 sector files, above 64 MiB
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "every flush failing" : "flushing");
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (usableCores() > 2 && !pinToTwoProcessors()) ::_exit(91);
      ::sync();  // what others left unwritten would hold the flushes back
      Seam s;
      s.failFlushes = failing;
      int code = 0;
      {
        SeamScope scope(s);
        std::string err;
        code = saveMap(map, dir.path() + "/", "m", &err);
      }
      if (code != 0) ::_exit(92);
      int flushes = 0;
      for (const auto& [call, file] : s.trace) flushes += call == SystemCall::kFlushAhead;
      ::_exit(flushes == 0 ? 93 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 93 && othersUnwrittenMiB() > 256) {
      GTEST_SKIP() << "the system holds " << othersUnwrittenMiB()
                   << " MiB of other processes' unwritten data, which a flush would wait for: none is set on then";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "93: no flush was set on";
    TerrainMap saved;
    std::string err;
    ASSERT_EQ(loadMap(saved, dir.file("m.mp"), &err), 0) << err;
    TerrainMap expected;
    makeTestMap(expected, 80, 80, 3);
    for (uint64_t i = 0; i < sectorCount(expected); ++i)
      if (expected.sectors[i].waterFlag != 0) expected.sectors[i].waterFlag = 3;  // as a save raises it
    EXPECT_TRUE(sameBlocks(saved, expected));
  }
}

TEST(MapFilesCommit, ASignalBeforeTheCommitPointAbandonsTheSaveAndOneAfterItWaits) {
  Scene scene("m");
  const auto& [trace, at] = tracedSave(scene);
  for (const int k : {at.firstNamed + 1, at.journalOpen - 1, at.commitPoint + 1, at.inPlace}) {
    SCOPED_TRACE("signal at call " + std::to_string(k));
    Seam s;
    s.signalAt = k;
    std::string err;
    int code = 0;
    {
      SeamScope scope(s);
      code = scene.save(&err);
    }
    const bool late = k > at.commitPoint;
    clearPendingSignal();
    EXPECT_EQ(code, late ? 0 : 3) << err;
    if (!late) {
      EXPECT_NE(err.find("interrupted by SIGTERM"), std::string::npos) << err;
    }
    EXPECT_TRUE(snapshotOf(scene.dir.path()) == (late ? scene.after : scene.before));
    restore(scene.dir.path(), scene.before);
  }
}

}  // namespace

namespace {

struct Refusal {
  const char* what;
  void (*prepare)(const std::string& dir);
  std::string name;
  uint32_t sectorsX;
  int code;
  const char* reason;
};

TEST(MapFilesCommit, WhatCannotBeReplacedIsRefusedBeforeAnythingChanges) {
  const std::string longName(245, 'x');
  const Refusal cases[] = {
      {"empty name", nullptr, "", 2, 2, "the map name is empty"},
      {"name with '/'", nullptr, "a/b", 2, 2, "holds no '/'"},
      {"name too long for column 1000", nullptr, longName, 1001, 3, "is 256 bytes long; the file system allows 255"},
      {"directory at the header name",
       [](const std::string& dir) { fs::create_directory(dir + "/m.mp"); }, "m", 2, 2, "a directory is in the way"},
      {"FIFO at a sector name",
       [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/m001000.sec").c_str(), 0644), 0); }, "m", 2, 3,
       "something other than a file is in the way"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TerrainMap map;
    std::string err;
    if (c.sectorsX > 2) {
      ASSERT_TRUE(sizeMap(map, c.sectorsX, 1).ok());  // blank sectors are enough here
    } else {
      makeTestMap(map, c.sectorsX, 1);
    }
    if (c.prepare == nullptr) {
      TerrainMap old;
      makeTestMap(old, 2, 1, 3);
      ASSERT_EQ(saveMap(old, dir.path() + "/", "m", &err), 0) << err;
    } else {
      c.prepare(dir.path());
    }
    const Snapshot before = snapshotOf(dir.path());
    EXPECT_EQ(saveMap(map, dir.path() + "/", c.name, &err), c.code);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_TRUE(snapshotOf(dir.path()) == before) << describe(snapshotOf(dir.path()));
  }
}

TEST(MapFilesCommit, ALinkAtAFinalNameIsReplacedAndItsTargetKept) {
  TempDir dir, elsewhere;
  const std::vector<uint8_t> kept = {1, 2, 3};
  ASSERT_TRUE(writeBytes(elsewhere.file("precious"), kept));
  TerrainMap map;
  makeTestMap(map, 2, 2);
  // Three names linked to one file would otherwise save three sectors into it.
  for (const char* name : {"m000000.sec", "m001000.sec", "m.mp"})
    fs::create_symlink(elsewhere.file("precious"), dir.file(name));
  std::string err;
  Warnings warning;
  ASSERT_EQ(saveMap(map, dir.path() + "/", "m", &err, &warning), 0) << err;
  EXPECT_EQ(readBytes(elsewhere.file("precious")), kept);
  for (const char* name : {"m000000.sec", "m001000.sec", "m.mp"}) EXPECT_FALSE(fs::is_symlink(dir.file(name)));
  const std::string first = dir.file("m000000.sec");
  EXPECT_NE(warningText(warning).find("'" + first + "' and 2 other symbolic links were replaced"), std::string::npos)
      << warningText(warning);
  TerrainMap again;
  ASSERT_EQ(loadMap(again, dir.file("m.mp"), &err), 0) << err;
  EXPECT_TRUE(sameBlocks(map, again));
}

TEST(MapFilesCommit, AReplacedFileKeepsItsOwnerAndModeWithoutSetuid) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 2, 2);
  std::string err;
  ASSERT_EQ(saveMap(map, dir.path() + "/", "m", &err), 0) << err;
  const std::string sector = dir.file("m001001.sec");
  ASSERT_EQ(::chown(sector.c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod(sector.c_str(), 06750), 0);
  ASSERT_EQ(saveMap(map, dir.path() + "/", "m", &err), 0) << err;
  struct stat st;
  ASSERT_EQ(::lstat(sector.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(MapFilesCommit, AnotherUsersFileInAStickyDirectoryIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of two users need root to set up";
  TempDir dir;
  TerrainMap map;
  makeTestMap(map, 2, 2);
  std::string err;
  ASSERT_EQ(saveMap(map, dir.path() + "/", "m", &err), 0) << err;
  for (const auto& entry : fs::directory_iterator(dir.path())) ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.file("m000001.sec").c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const Snapshot before = snapshotOf(dir.path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::string why;
    const int code = saveMap(map, dir.path() + "/", "m", &why);
    ::_exit(code == 3 && why.find("m000001.sec': the file there belongs to another user in a sticky directory") !=
                             std::string::npos
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(snapshotOf(dir.path()) == before) << describe(snapshotOf(dir.path()));
}

TEST(MapFilesCommit, ALockHeldElsewhereIsWaitedForAndASignalEndsTheWait) {
  Scene scene("m");
  DirectoryLock load;  // a load in progress
  ASSERT_TRUE(load.acquire(scene.dir.path(), DirectoryLock::Mode::kShared).ok());
  std::ostringstream told;
  enableProgress({&told, false, 80});
  setPendingSignal(SIGINT);
  std::string err;
  Warnings warning;
  EXPECT_EQ(scene.save(&err, &warning), 1);
  clearPendingSignal();
  disableProgress();
  EXPECT_NE(err.find("interrupted by SIGINT"), std::string::npos) << err;
  EXPECT_NE(told.str().find("waiting for another sectormap run"), std::string::npos) << told.str();
  load.release();
  EXPECT_TRUE(snapshotOf(scene.dir.path()) == scene.before) << describe(snapshotOf(scene.dir.path()));
  EXPECT_EQ(scene.save(&err, &warning), 0) << err;
  EXPECT_TRUE(snapshotOf(scene.dir.path()) == scene.after);
}

// A journal cut short was being written before its save made anything:
// the next load removes it. One an earlier version left was written after
// its staging directory was made, which nothing then recorded: that stays.
TEST(MapFilesCommit, AJournalCutShortIsRemovedAndWhatItDoesNotProveIsLeft) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "an earlier version's journal" : "this version's journal");
    Scene scene("m");
    const std::string staging = scene.dir.file(std::string(kStagingName) + "-0123456789abcdef");
    std::string journal;
    if (earlier) {
      // What a save of that version stopped while writing its journal left:
      // staged files and the first half of the journal.
      fs::create_directory(staging);
      for (const auto& [name, bytes] : scene.after) ASSERT_TRUE(writeBytes(staging + "/" + name, bytes));
      journal = encodeJournal({fs::path(staging).filename().string(), 1, {"m", 2, 2}});
    } else {
      journal = encodeIntent({false, fs::path(staging).filename().string(), 8, {"m", 2, 2}});
    }
    const Snapshot planted = snapshotOf(scene.dir.path());
    const std::string name = scene.dir.file(earlier ? kJournalName : std::string(kJournalName) + "-m");
    ASSERT_TRUE(writeBytes(name, std::vector<uint8_t>(journal.begin(), journal.begin() + journal.size() / 2)));
    TerrainMap map;
    std::string err;
    Warnings warning;
    ASSERT_EQ(loadMap(map, scene.dir.file("m.mp"), &err, &warning), 0) << err;
    EXPECT_EQ(warningText(warning), earlier ? "removed the journal an interrupted save by an earlier version left in '" +
                                     scene.dir.path() +
                                     "', cut off before its commit point: the maps there are as they were before "
                                     "it; a staging directory it made before its journal is left as it is"
                               : "removed the files of an interrupted save in '" + scene.dir.path() +
                                     "'; the files there are as they were before it");
    EXPECT_TRUE(snapshotOf(scene.dir.path()) == planted) << describe(snapshotOf(scene.dir.path()));
  }
}

}  // namespace
