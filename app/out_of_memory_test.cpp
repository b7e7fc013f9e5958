// Out of memory anywhere in a run, on any thread: the run ends with
// "sectormap: out of memory" and status 2 (or, where the code that asked
// copes, goes on), and the map on disk is the old one or the new one, whole.
//
// The allocation of this test binary can be made to fail once, at the k-th
// call from the moment it is armed; k runs over the first calls of each run
// and then ever more sparsely up to its last.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "app/driver.h"
#include "map/map_files.h"
#include "testing/map_generator.h"
#include "testing/test_files.h"

namespace {

// Calls left before the one that fails; negative: none fails.
std::atomic<int64_t> callsBeforeFailure{-1};

void* allocate(std::size_t size) {
  if (callsBeforeFailure.load(std::memory_order_relaxed) >= 0 &&
      callsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) == 0)
    throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

using DirContent = std::map<std::string, std::vector<uint8_t>>;

DirContent contentOf(const std::string& dir) {
  DirContent content;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    content[e.path().filename().string()] = readBytes(e.path().string());
  return content;
}

std::string describe(const DirContent& now, const DirContent& old, const DirContent& wanted) {
  int fromOld = 0, fromNew = 0, other = 0;
  for (const auto& [name, bytes] : now) {
    auto o = old.find(name), n = wanted.find(name);
    if (o != old.end() && o->second == bytes) {
      ++fromOld;
    } else if (n != wanted.end() && n->second == bytes) {
      ++fromNew;
    } else {
      ++other;
    }
  }
  return std::to_string(fromOld) + " files of the old map, " + std::to_string(fromNew) + " of the new, " +
         std::to_string(other) + " others, " + std::to_string(now.size()) + " in all";
}

struct RunResult {
  int status;
  std::string err;
  bool failed;  // the allocation meant to fail was made
};

// Runs the tool on `args`, with allocation `k` of the run failing (none
// when negative).
RunResult run(std::vector<std::string> args, int64_t k = -1) {
  args.insert(args.begin(), "sectormap");
  ArgumentVector argv(args);
  std::ostringstream out, err;
  callsBeforeFailure.store(k);
  const int status = runSectormap(argv.count(), argv.data(), out, err);
  const bool failed = k >= 0 && callsBeforeFailure.exchange(-1) < 0;
  return {status, err.str(), failed};
}

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"old", "new", "d"}) fs::create_directory(dir.file(d));
    // Enough sectors and rows that the loads, the saves and the rebuild of
    // the normals run on several threads.
    writeMap("old/", 1);
    writeMap("new/", 2);
    ASSERT_EQ(run({dir.file("new/m.mp"), "/el", dir.file("h.bmp"), "/el16", dir.file("h.pgm")}).status, 0);
    old = contentOf(dir.file("old"));
  }

  void writeMap(const std::string& where, uint32_t seed) {
    TerrainMap map;
    MapGeneratorOptions options;
    options.sectorsX = 6;
    options.sectorsY = 4;
    options.seed = seed;
    options.waterShare = 0.5;
    std::string err;
    ASSERT_EQ(generateMap(map, options).reason(), "");
    ASSERT_EQ(saveMap(map, dir.file(where), "m", &err), 0) << err;
  }

  void resetTarget() {
    fs::remove_all(dir.file("d"));
    fs::copy(dir.file("old"), dir.file("d"));
  }

  // Runs `args` once undisturbed for the map it makes, then with the k-th
  // allocation failing for every k of the schedule until a run needs fewer.
  void failEachAllocationOf(const std::vector<std::string>& args) {
    resetTarget();
    RunResult clean = run(args);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const DirContent wanted = contentOf(dir.file("d"));
    ASSERT_TRUE(wanted != old);
    int outOfMemory = 0;
    for (int64_t k = 0;; k += k < 16 ? 1 : k / 3) {
      SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
      resetTarget();
      RunResult r = run(args, k);
      EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << ": " << r.err;
      if (r.status == 2) {
        ++outOfMemory;
        EXPECT_TRUE(r.err.ends_with("sectormap: out of memory\n")) << r.err;
      }
      // What an interrupted commit left is put right by the next run.
      run({dir.file("d/m.mp")});
      const DirContent now = contentOf(dir.file("d"));
      EXPECT_TRUE(now == old || now == wanted) << describe(now, old, wanted);
      if (!r.failed) break;
      if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(outOfMemory, 0);
  }

  TempDir dir;
  DirContent old;
};

TEST_F(OutOfMemoryTest, Load) {
  // Nothing is written: the map must stay as it is.
  for (int64_t k = 0;; k += k < 16 ? 1 : k / 3) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    RunResult r = run({dir.file("old/m.mp")}, k);
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.err;
    if (r.status == 2) {
      EXPECT_EQ(r.err, "sectormap: out of memory\n");
    }
    if (!r.failed || testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(contentOf(dir.file("old")), old);
}

TEST_F(OutOfMemoryTest, SaveOverTheMap) { failEachAllocationOf({dir.file("new/m.mp"), "/save", dir.file("d/"), "m"}); }

TEST_F(OutOfMemoryTest, SaveUnderANewName) {
  failEachAllocationOf({dir.file("new/m.mp"), "/save", dir.file("d/"), "x"});
}

TEST_F(OutOfMemoryTest, ImportGroundThenSave) {
  failEachAllocationOf({dir.file("d/m.mp"), "/gl", dir.file("h.bmp"), "/save", dir.file("d/"), "m"});
}

TEST_F(OutOfMemoryTest, ImportGround16ThenSave) {
  failEachAllocationOf({dir.file("d/m.mp"), "/gl16", dir.file("h.pgm"), "/save", dir.file("d/"), "m"});
}

}  // namespace
