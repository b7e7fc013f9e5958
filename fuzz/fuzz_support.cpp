/*
 * Shared state and checks behind the fuzz targets, where a failed expectation goes through
 * fuzzCheck, which prints its reason and aborts. The scratch directory and the small map are built
 * on first use and then kept, and the small map stays unedited because work is done on copies from
 * copyMap, so checkCoveredHeights can use it as the record of old heights. checkImportsAgree
 * steers one process-wide fill byte that the allocator hook reads at each allocation, and sets it
 * back to 0 before it compares the results.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <atomic>

#include "map/vertex_rows.h"
#include "terrain/rebuild_normals.h"
#include "testing/map_generator.h"

namespace {

// The scratch directory, named after the process so that one a killed run
// left behind can be told from one in use.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sectormap-fuzz-" +
                          std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp replaces the X's inside the buffer, so pattern then names the directory made. On
    // failure path_ stays empty, which scratchDirectory turns into an abort.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ec;
    // The error code overload reports a failed removal without throwing, as a destructor must not
    // throw.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the directory while the other object still names it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// 0 switches the filling off. The hook runs on whichever thread allocates, hence the atomic;
// relaxed order is enough because no other data is published through it.
std::atomic<uint8_t> heapPattern{0};

// Blocks of the allocator's small size classes only: calloc clears those
// after this hook, but takes larger ones zeroed from the system.
constexpr size_t kFilledBlockBytes = size_t{64} << 10;

void onMalloc(const volatile void* block, size_t size) {
  const uint8_t pattern = heapPattern.load(std::memory_order_relaxed);
  if (pattern != 0 && block != nullptr && size <= kFilledBlockBytes) std::memset(const_cast<void*>(block), pattern, size);
}

void onFree(const volatile void*) {}

}  // namespace

void fillNewHeapBlocks(uint8_t pattern) {
  // The static makes the installation happen once however often the pattern changes; later calls
  // just store a new byte.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  fuzzCheck(installed, "cannot hook the heap");
  heapPattern.store(pattern, std::memory_order_relaxed);
}

void checkImportsAgree(const std::function<int(TerrainMap& map, std::string* err)>& import, const char* what) {
  TerrainMap first, second;
  std::string firstErr, secondErr;
  // Both copies are made before the first pattern is set, so the two imports start from equal maps
  // and differ just in the heap they allocate from.
  copyMap(first, smallMap());
  copyMap(second, smallMap());
  fillNewHeapBlocks(kFirstHeapPattern);
  const int firstStatus = import(first, &firstErr);
  fillNewHeapBlocks(kSecondHeapPattern);
  const int secondStatus = import(second, &secondErr);
  fillNewHeapBlocks(0);
  if (firstStatus != secondStatus || firstErr != secondErr || !sameBlocks(first, second) ||
      first.heightScale != second.heightScale) {
    std::fprintf(stderr, "%s: status %d, then %d; \"%s\", then \"%s\"\n", what, firstStatus, secondStatus,
                 firstErr.c_str(), secondErr.c_str());
    fuzzCheck(false, "two imports of one file differ as the heap does: memory nothing wrote was read");
  }
}

const std::string& scratchDirectory() {
  static ScratchDirectory dir;
  fuzzCheck(!dir.path().empty(), "cannot make a scratch directory");
  return dir.path();
}

void clearDirectory(const std::string& dir) {
  std::error_code ec;
  // A directory that cannot be opened gives an end iterator and sets ec, so the loop then does
  // nothing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

void writeFixture(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails late, as on a full disk, is seen by the
  // check below.
  out.close();
  fuzzCheck(static_cast<bool>(out), "cannot write a fixture file");
}

// With "#sec#", the input "a#sec##sec#b" gives "a", "" and "b", and an empty input gives one empty
// part. The views point into data, which must outlive them. The separator must not be empty, since
// it would be found at 0 without shortening rest.
std::vector<std::string_view> splitInput(const uint8_t* data, size_t size, std::string_view separator) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = rest.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + separator.size());
  }
  parts.push_back(rest);
  return parts;
}

void fuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

const TerrainMap& smallMap() {
  // Held by pointer, so no destructor runs at exit and other static objects can still use the map
  // then.
  static const TerrainMap* const map = [] {
    auto* m = new TerrainMap;  // lives for the whole process
    MapGeneratorOptions options;
    options.sectorsX = 2;
    options.sectorsY = 2;
    options.seed = 7;
    fuzzCheck(generateMap(*m, options).ok(), "cannot generate the small map");
    rebuildNormals(*m);
    return m;
  }();
  return *map;
}

// The old blocks of map are freed first, so map and source must be different objects.
void copyMap(TerrainMap& map, const TerrainMap& source) {
  freeMap(map);
  fuzzCheck(sizeMap(map, source.sectorsX, source.sectorsY).ok(), "cannot allocate a map copy");
  // Assigns just the MapHeader part, so map keeps the blocks sizeMap gave it instead of sharing
  // the pointer of source.
  static_cast<MapHeader&>(map) = source;
  map.headerRecords = source.headerRecords;
  map.headerValues = source.headerValues;
  map.tileCodes = source.tileCodes;
  if (source.sectors != nullptr) std::memcpy(map.sectors, source.sectors, sectorCount(source) * sizeof(SectorBlock));
}

void pinArtifactPrefix(int* argc, char*** argv) {
  char cwd[PATH_MAX];
  // Without a working directory there is nothing to prefix, and the arguments stay as given.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return;
  // The new vector and its strings live as long as libFuzzer runs.
  static std::vector<std::string> flags;
  static std::vector<char*> args;
  flags.clear();
  bool prefixed = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    for (const std::string name : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (arg.compare(0, name.size(), name) != 0) continue;
      if (name == "-artifact_prefix=") prefixed = true;
      // In /work, "-artifact_prefix=out/" becomes "-artifact_prefix=/work/out/"; absolute and
      // empty values are kept.
      if (arg.size() > name.size() && arg[name.size()] != '/')
        arg = name + cwd + "/" + arg.substr(name.size());
    }
    flags.push_back(arg);
  }
  if (!prefixed) flags.insert(flags.begin() + 1, std::string("-artifact_prefix=") + cwd + "/");
  args.clear();
  // The pointers are taken once flags has its final size, because growing or inserting can move
  // the strings.
  for (std::string& f : flags) args.push_back(f.data());
  // argv ends with a null pointer that argc does not count.
  args.push_back(nullptr);
  *argc = static_cast<int>(flags.size());
  *argv = args.data();
}

void checkCoveredHeights(const TerrainMap& map, const Gray16Image& image, bool blended) {
  // Just the overlap is checked: an image 10 wide on a map of 65 columns covers columns 0 to 9.
  const uint32_t cols = std::min(map.vertsX, image.width), rows = std::min(map.vertsY, image.height);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < cols; ++x) {
      TerrainVertex v, old;
      fuzzCheck(getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v) == 0, "covered vertex");
      getVertex(smallMap(), static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &old);
      fuzzCheck(v.dx == old.dx && v.dy == old.dy, "a height import changed the offsets of a vertex");
      const uint16_t sample = image.samples[uint64_t{y} * image.width + x];
      if (blended) {
        // With an old height of 100 and a sample of 300, a value from 100 to 300 passes, both ends
        // included.
        fuzzCheck(v.height >= std::min(sample, old.height) && v.height <= std::max(sample, old.height),
                  "a blended vertex lies outside its old and new heights");
      } else {
        fuzzCheck(v.height == sample, "a covered ground vertex does not hold its sample");
      }
    }
  }
}
