// The phases of a save, timed through the system-call seam: staging (the
// files written), sync (the staged data made durable), journal (its commit
// record written and synced) and rename (the files put in place, the directory synced, the
// leftovers removed). Prints one line of milliseconds per run.
//
//   save_phases_bench MAP.mp OUT_DIR [RUNS] [fs|each|own] [SLOTS] [THREADS] [sync|nosync] [inplace|staged|over|unchanged|recover]
//
// Each run starts after a sync of everything, unless "nosync" is given (to
// measure a save beside another process's writes). The map is new in
// OUT_DIR, so it is made in place (each file recorded in the journal as it
// is staged, the commit record written before the header's rename) unless
// "staged" is given; with "over" the map is saved there once untimed with a
// tile of every sector changed, and the save over it, which replaces every
// file, is timed; with "unchanged" the map itself is saved there first, and
// the timed save keeps every sector file; with "recover" the save that
// replaces every file is stopped dead at its 100th rename, as a crash
// would, and the next load, which finishes it, is timed (one column).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "map/map_files.h"
#include "platform/commit/journal.h"
#include "platform/commit/system_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> syncStart{0}, journalStart{0}, renameStart{0};

int64_t now() { return Clock::now().time_since_epoch().count(); }

void once(std::atomic<int64_t>& at) {
  int64_t none = 0;
  at.compare_exchange_strong(none, now());
}

int timePhases(SystemCall call, const char* name) {
  const bool journal = name != nullptr && std::strcmp(name, kJournalName) == 0;
  if (call == SystemCall::kSyncFileSystem || (call == SystemCall::kSyncData && !journal)) once(syncStart);
  // The commit record: the journal's first write after the staged data's sync.
  if (call == SystemCall::kWrite && journal && syncStart.load() != 0) once(journalStart);
  if (call == SystemCall::kRename) once(renameStart);
  return 0;
}

// Stops the process dead at the 100th rename, past the commit point.
int stopAtRename(SystemCall call, const char*) {
  static std::atomic<int> renames{0};
  if (call == SystemCall::kRename && ++renames == 100) ::_exit(0);
  return 0;
}

double ms(int64_t from, int64_t to) { return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: save_phases_bench MAP.mp OUT_DIR [RUNS] [fs|each|own] [SLOTS] [THREADS] "
                         "[sync|nosync] [inplace|staged|over|unchanged|recover]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
  SaveStrategy strategy = defaultSaveStrategy();
  if (argc > 4)
    strategy.durability = std::strcmp(argv[4], "each") == 0  ? FileSetCommit::Durability::kSyncEachFile
                          : std::strcmp(argv[4], "fs") == 0 ? FileSetCommit::Durability::kSyncFileSystem
                                                            : FileSetCommit::Durability::kSyncOwnData;
  if (argc > 5) strategy.slots = static_cast<uint32_t>(std::atoi(argv[5]));
  if (argc > 6) strategy.threads = static_cast<unsigned>(std::atoi(argv[6]));
  const bool syncFirst = !(argc > 7 && std::strcmp(argv[7], "nosync") == 0);
  if (argc > 8 && std::strcmp(argv[8], "staged") == 0) strategy.placement = FileSetCommit::Placement::kStaged;
  const bool recover = argc > 8 && std::strcmp(argv[8], "recover") == 0;
  const bool over = argc > 8 && (std::strcmp(argv[8], "over") == 0 || recover);
  const bool unchanged = argc > 8 && std::strcmp(argv[8], "unchanged") == 0;
  TerrainMap map;
  std::string err;
  if (loadMap(map, argv[1], &err) != 0) {
    std::fprintf(stderr, "save_phases_bench: %s\n", err.c_str());
    return 1;
  }
  const std::string out = argv[2];
  std::printf(recover ? "recovery (ms)\n" : "total staging sync journal rename (ms)\n");
  for (int run = 0; run < runs; ++run) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    if (over || unchanged) {
      // The map saved once, for the timed save to replace (every sector
      // file differs) or to keep.
      const auto flip = [&map, over] {
        if (over)
          for (uint64_t i = 0; i < sectorCount(map); ++i) map.sectors[i].groundTiles[0] ^= 1;
      };
      flip();
      const Status first = saveMapWith(map, out + "/", "out", strategy);
      flip();
      if (!first.ok()) {
        std::fprintf(stderr, "save_phases_bench: %s\n", first.reason().c_str());
        return 1;
      }
    }
    if (syncFirst) ::sync();
    if (recover) {
      const pid_t child = ::fork();
      if (child == 0) {
        setSystemCallHook(stopAtRename);
        const Status saved = saveMapWith(map, out + "/", "out", strategy);
        ::_exit(saved.ok() ? 1 : 2);  // not stopped
      }
      int status = 0;
      if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "save_phases_bench: the save was not stopped at its renames\n");
        return 1;
      }
      if (syncFirst) ::sync();
      TerrainMap next;
      const int64_t start = now();
      const int code = loadMap(next, out + "/out.mp", &err);
      const int64_t end = now();
      if (code != 0) {
        std::fprintf(stderr, "save_phases_bench: %s\n", err.c_str());
        return 1;
      }
      std::printf("%.0f\n", ms(start, end));
      std::fflush(stdout);
      continue;
    }
    syncStart = journalStart = renameStart = 0;
    setSystemCallHook(timePhases);
    const int64_t start = now();
    const Status saved = saveMapWith(map, out + "/", "out", strategy);
    const int64_t end = now();
    setSystemCallHook(nullptr);
    if (!saved.ok()) {
      std::fprintf(stderr, "save_phases_bench: %s\n", saved.reason().c_str());
      return 1;
    }
    const int64_t journalAt = journalStart != 0 ? journalStart.load() : renameStart.load();
    std::printf("%.0f %.0f %.0f %.0f %.0f\n", ms(start, end), ms(start, syncStart), ms(syncStart, journalAt),
                ms(journalAt, renameStart), ms(renameStart, end));
    std::fflush(stdout);
  }
  std::filesystem::remove_all(out);
  return 0;
}
