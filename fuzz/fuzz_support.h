#ifndef SECTORMAP_FUZZ_FUZZ_SUPPORT_H_
#define SECTORMAP_FUZZ_FUZZ_SUPPORT_H_

// What the fuzz targets share: a scratch directory, fixtures, splitting an
// input into parts, checks that abort, and the small map they edit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "image/gray16_image.h"
#include "map/terrain_map.h"
#include "testing/map_compare.h"

/// A directory of this process, $TMPDIR/sectormap-fuzz-<pid>-XXXXXX (or under
/// /tmp), made on first use and removed with everything in it when the
/// process ends normally.
const std::string& scratchDirectory();

/// Removes everything inside `dir`, leaving `dir` itself.
void clearDirectory(const std::string& dir);

/// Replaces the content of the file `path` with `bytes` (a fixture of the
/// harness, not an output of the tool). Aborts when it cannot be written.
void writeFixture(const std::string& path, std::string_view bytes);

/// The parts of `data` between occurrences of `separator`; always at least one.
std::vector<std::string_view> splitInput(const uint8_t* data, size_t size, std::string_view separator);

/// Aborts with `what` on stderr when `ok` is false, so that libFuzzer records
/// the input as a fault.
void fuzzCheck(bool ok, const char* what);

/// The small map every target edits: 2 x 2 generated sectors, half with
/// water, normals rebuilt. Made once per process.
const TerrainMap& smallMap();

/// Aborts unless every ground vertex of `map` that `image` covers holds its
/// sample as height (with `blended`, a height between its old one in
/// smallMap() and the sample), with the offsets it had: what a 16-bit
/// import must leave.
void checkCoveredHeights(const TerrainMap& map, const Gray16Image& image, bool blended = false);

/// Makes `map` an independent copy of `source`: header, tables and blocks.
void copyMap(TerrainMap& map, const TerrainMap& source);

/// From now on every heap block of up to 64 KiB starts with `pattern` in
/// each of its bytes; 0 leaves blocks as the allocator gives them. Larger
/// blocks are left alone: calloc takes those zeroed from the system and
/// would not clear them again.
void fillNewHeapBlocks(uint8_t pattern);

/// Runs `import` twice, each time on a fresh copy of the small map and with
/// new heap blocks full of another byte, and aborts unless both runs end
/// alike: the same status, the same reason, the same map. What a reader
/// takes from memory that nothing wrote shows here, where a fresh heap,
/// alike at every start, would hide it.
void checkImportsAgree(const std::function<int(TerrainMap& map, std::string* err)>& import, const char* what);

/// The two bytes new heap blocks are filled with by checkImportsAgree.
constexpr uint8_t kFirstHeapPattern = 0xA5, kSecondHeapPattern = 0x5A;

/// For LLVMFuzzerInitialize of a target that changes the working directory
/// while it runs: makes a relative -artifact_prefix or -exact_artifact_path
/// absolute, and adds -artifact_prefix=<working directory>/ when none is
/// given, so that a fault is recorded where the run started rather than in
/// the scratch directory.
void pinArtifactPrefix(int* argc, char*** argv);

#endif  // SECTORMAP_FUZZ_FUZZ_SUPPORT_H_
