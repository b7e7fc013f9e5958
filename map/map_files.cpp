#include "map/map_files.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/byte_cursor.h"
#include "platform/commit/directory_lock.h"
#include "platform/commit/file_set_commit.h"
#include "platform/commit/map_file_names.h"
#include "platform/commit/recovery.h"
#include "platform/input_file.h"
#include "platform/interrupt.h"
#include "platform/messages.h"
#include "platform/parallel_for.h"
#include "platform/paths.h"
#include "platform/progress.h"
#include "platform/warnings.h"

namespace {

// A journal naming more sectors than memory holds blocks of is refused.
static_assert(sizeof(SectorBlock) == kSectorBlockBytes);

// The most sectors a map without sectors along the other axis may claim.
constexpr uint32_t kMaxSectorlessCount = 65535;

// Sector files a thread takes at a time: enough to make handing them out
// cheap, few enough to balance threads that other processes slow down.
constexpr uint64_t kSectorsPerTask = 16;


// The fixed part of a header: the magic and the fields.
Status parseFixedFields(TerrainMap& map, const std::vector<uint8_t>& bytes, const std::string& path) {
  if (bytes.size() >= 4 && ByteReader(bytes.data()).le32() == sectorMagic) {
    return fail(FailureCode::kRefused, "header file " + quoted(path) +
                                           " begins with the sector magic 74 F7 4B CF: it is a sector file, one "
                                           "sector of a map, not the map's header file (NAME.mp)");
  }
  if (bytes.size() < 4 || ByteReader(bytes.data()).le32() != mapMagic)
    return fail(FailureCode::kRefused, "header file " + quoted(path) + " does not begin with the map magic 72 F6 4A CE");
  if (bytes.size() < kHeaderFixedBytes)
    return fail(FailureCode::kRefused, "header file " + quoted(path) + " is " + std::to_string(bytes.size()) +
                                           " bytes long; its fixed fields need 38");
  const uint8_t* p = bytes.data();
  ByteReader fields(p + 4);
  fields.bytes(&map.heightScale, 4);  // raw bytes: a NaN payload survives
  map.sectorsX = fields.le32();
  map.sectorsY = fields.le32();
  map.headerWord1 = fields.le32();
  map.headerWord2 = fields.le32();
  map.valueCount = fields.le32();
  map.headerWord3 = fields.le32();
  map.recordCount = fields.le16();
  map.tileCodeCount = fields.le32();
  return {};
}

// Bytes of the header file whose fixed fields `map` holds.
uint64_t headerFileBytes(const TerrainMap& map) {
  return kHeaderFixedBytes + kHeaderRecordBytes * map.recordCount + 4 * uint64_t{map.valueCount} +
         4 * uint64_t{map.tileCodeCount};
}

// The three tables behind the fixed part, of which `bytes` holds what the
// file had up to the end its counts call for.
Status parseTables(TerrainMap& map, const std::vector<uint8_t>& bytes, const std::string& path) {
  const uint64_t fileBytes = bytes.size();
  const uint8_t* p = bytes.data();
  uint64_t recordsEnd = kHeaderFixedBytes + kHeaderRecordBytes * map.recordCount;
  uint64_t valuesEnd = recordsEnd + 4 * uint64_t{map.valueCount};
  uint64_t codesEnd = valuesEnd + 4 * uint64_t{map.tileCodeCount};
  auto shortBy = [&](uint64_t end, const std::string& what, uint64_t count) {
    return fail(FailureCode::kRefused, "header file " + quoted(path) + " claims " + std::to_string(count) + " " +
                                           what + " but ends after " + std::to_string(fileBytes) + " bytes (" +
                                           std::to_string(end) + " needed)");
  };
  if (fileBytes < recordsEnd) return shortBy(recordsEnd, "header records", map.recordCount);
  if (fileBytes < valuesEnd) return shortBy(valuesEnd, "header values", map.valueCount);
  if (fileBytes < codesEnd) return shortBy(codesEnd, "tile codes", map.tileCodeCount);

  try {
    map.headerRecords.resize(map.recordCount);
    map.headerValues.resize(map.valueCount);
    map.tileCodes.resize(map.tileCodeCount);
  } catch (const std::bad_alloc&) {
    return fail(FailureCode::kOutOfMemory,
                "header file " + quoted(path) + " has tables larger than the memory that can be had");
  }
  // The tables follow the fixed fields back to back.
  ByteReader tables(p + kHeaderFixedBytes);
  for (HeaderRecord& record : map.headerRecords) {
    record.recordId = tables.le32();
    tables.bytes(record.recordValues, sizeof record.recordValues);
  }
  tables.bytes(map.headerValues.data(), 4 * uint64_t{map.valueCount});
  tables.bytes(map.tileCodes.data(), 4 * uint64_t{map.tileCodeCount});
  return {};
}

Status reserveSectors(TerrainMap& map, const std::string& path) {
  const std::string claim = "header file " + quoted(path) + " claims " + std::to_string(map.sectorsX) + " x " +
                            std::to_string(map.sectorsY) + " sectors";
  const Status sized = sizeMap(map, map.sectorsX, map.sectorsY);
  if (!sized.ok() && sized.failure().code == FailureCode::kTooManySectors)
    return fail(FailureCode::kTooManySectors, claim + "; at most " + std::to_string(kMaxSectorsPerAxis) +
                                                  " fit along an axis");
  // A map without sectors along one axis reads no sector file, so no file
  // bounds its count along the other, yet every export draws its whole
  // vertex grid: a corrupt count there would cost gigabytes for nothing.
  if ((map.sectorsX == 0 || map.sectorsY == 0) && std::max(map.sectorsX, map.sectorsY) > kMaxSectorlessCount)
    return fail(FailureCode::kRefused, claim + "; a map without sectors along one axis may claim at most " +
                                           std::to_string(kMaxSectorlessCount) + " along the other");
  if (!sized.ok())
    return fail(FailureCode::kOutOfMemory,
                claim + ", more memory than can be had" +
                    (sized.failure().code == FailureCode::kOutOfMemory ? " (" + sized.reason() + ")" : ""));
  return {};
}

// Reads one sector file straight into `block` of `map`. A file with water
// is the magic followed by the block's bytes; in a file without water the
// ground tiles follow the ground layer and are moved to their place. A
// missing file fails as kNotFound, one that cannot be opened or read
// otherwise as kCannotRead (the errno kept), one whose bytes are refused as
// kRefused, or kIncomplete when it is too short.
Status loadSector(const TerrainMap& map, SectorBlock& block, const std::string& fileName, const std::string& dir) {
  InputFile file;
  if (Status opened = file.open(joinPath(dir, fileName), InputFile::Kind::kRegularOnly); !opened.ok()) {
    const Failure& why = opened.failure();
    if (why.code == FailureCode::kNotFound)
      return Failure{FailureCode::kNotFound, "sector file " + quoted(fileName) + " is missing", why.error};
    return Failure{FailureCode::kCannotRead, "sector file " + quoted(fileName) + " cannot be opened: " + why.reason,
                   why.error};
  }
  uint8_t magic[4];
  uint64_t limit = kWetSectorFileBytes;
  if (file.regularSize() >= 0) limit = std::min(limit, static_cast<uint64_t>(file.regularSize()));
  const uint64_t headSize = std::min<uint64_t>(sizeof magic, limit);
  const Result<uint64_t> got = file.readInto(magic, headSize, &block, limit - headSize);
  if (!got.ok())
    return Failure{FailureCode::kCannotRead,
                   "sector file " + quoted(fileName) + " cannot be read: " + got.failure().reason, got.failure().error};
  const uint64_t size = got.value();
  if (size < 4 || ByteReader(magic).le32() != sectorMagic)
    return fail(FailureCode::kRefused,
                "sector file " + quoted(fileName) + " does not begin with the sector magic 74 F7 4B CF");
  uint8_t flag = size > 4 ? block.waterFlag : 0;
  uint64_t needed = flag == 0 ? kDrySectorFileBytes : kWetSectorFileBytes;
  if (size < needed)
    return fail(FailureCode::kIncomplete, "sector file " + quoted(fileName) + " is " + std::to_string(size) +
                                           " bytes long; " +
                                           (flag == 0 ? "a sector without water needs 9229"
                                                      : "a sector with water (flag " + std::to_string(flag) +
                                                            ") needs 18965"));
  if (flag == 0) {
    static_assert(offsetof(SectorBlock, groundTiles) >= offsetof(SectorBlock, waterLayer) + sizeof block.groundTiles);
    std::memcpy(block.groundTiles, block.waterLayer, sizeof block.groundTiles);
    resetSectorWater(map, block);
  }
  return {};
}

// The step of a load or a save that failed: with the failure's kind, what
// loadMap's and saveMap's statuses are made of (statusOf).
enum class MapStep : uint8_t {
  kHeaderFile,      // load: the header file opened and read
  kHeaderContent,   // load: the header's bytes checked, its sectors reserved
  kMapDirectory,    // load: the directory entered
  kPendingSave,     // load: an unfinished save there that this run cannot finish
  kSectorFiles,     // load: a sector file opened, read and checked, or a signal
  kHeaderReplaced,  // a sector read: the header file is no longer the one opened
  kTargetDirectory, // save: the directory used
  kSavedHeader,     // save: the header file written
  kSavedSectors,    // save: a sector file written, the set committed, or a signal
};

// A failure of a load or a save, and the step it failed in.
struct MapFailure {
  MapStep step = MapStep::kHeaderFile;
  Status status;
};

// The status loadMap, readMapSectors or saveMap returns for `failure`, its
// reason in `err`: the one place those integers are made. 0 on success.
int statusOf(const MapFailure& failure, std::string* err) {
  if (failure.status.ok()) return 0;
  *err = failure.status.reason();
  switch (failure.step) {
    case MapStep::kHeaderFile: return 1;
    case MapStep::kMapDirectory: return 2;
    case MapStep::kHeaderContent: return 3;
    case MapStep::kSectorFiles:
      switch (failure.status.failure().code) {
        case FailureCode::kInterrupted: return 6;
        case FailureCode::kRefused: case FailureCode::kIncomplete: return 5;
        default: return 4;  // missing, or not to be opened or read
      }
    case MapStep::kPendingSave: return 7;
    case MapStep::kHeaderReplaced: return 8;
    case MapStep::kTargetDirectory: return 1;
    case MapStep::kSavedHeader: return 2;
    case MapStep::kSavedSectors: return 3;
  }
  return 3;
}

// A failure in `step` for `reason`.
MapFailure failIn(MapStep step, FailureCode code, std::string reason) {
  return MapFailure{step, fail(code, std::move(reason))};
}

}  // namespace

std::string baseName(const std::string& headerPath) {
  std::string name = fileNameOf(headerPath);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string sectorFileName(const std::string& base, uint32_t sx, uint32_t sy) {
  return sectorFileNameOf(base, sx, sy);
}

std::string saveDirectoryOf(const std::string& path) {
  if (path.empty()) return ".";
  if (path.find('/') == std::string::npos) return path;
  return directoryOf(path);
}

namespace {

// The directory `dir` of the header file `path` entered as loadMap enters
// it: locked shared in `lock` (left unlocked when it cannot be locked), an
// interrupted save of this user's there finished or undone first (said in
// `warnings`).
MapFailure enterMapDirectory(DirectoryLock& lock, const std::string& dir, const std::string& path,
                             Warnings* warnings) {
  const std::string base = baseName(path);
  PendingJournal pending;
  // What cannot be told is looked at as a leftover would be.
  auto mayNeedRecovery = [&lock, &base] {
    const Result<bool> needed = needsRecovery(lock.fd(), base);
    return !needed.ok() || needed.value();
  };
  const Status locked = lock.acquire(dir, DirectoryLock::Mode::kShared);
  if (locked.ok()) {
    Status entered;
    if (mayNeedRecovery()) {
      entered = lock.change(DirectoryLock::Mode::kExclusive);
      if (entered.ok() && mayNeedRecovery()) entered = recoverMap(lock.fd(), dir, base, &pending, warnings);
      if (entered.ok()) entered = lock.change(DirectoryLock::Mode::kShared);
    }
    if (!entered.ok()) {
      return MapFailure{MapStep::kMapDirectory,
                        Failure{entered.failure().code, "cannot enter directory " + quoted(dir) + " of header file " +
                                                            quoted(path) + ": " + entered.reason(),
                                entered.failure().error}};
    }
  } else if (pendingSignal() != 0) {
    return failIn(MapStep::kHeaderFile, FailureCode::kInterrupted,
                  "cannot open header file " + quoted(path) + ": " + interruptionReason(pendingSignal()));
  } else if (const Result<bool> journal = journalAtPath(dir, base, &pending); journal.ok() && journal.value()) {
    return failIn(MapStep::kPendingSave, FailureCode::kIncomplete,
                  quoted(dir) + " cannot be locked (" + locked.reason() +
                      ") and holds the journal of an unfinished save (" + pending.describe() +
                      "): the map may be a mix of two saves; a load or save there by a user who may " +
                      "list and lock it finishes it");
  }
  if (pending.blocksLoad) {
    return failIn(MapStep::kPendingSave, FailureCode::kIncomplete,
                  "an unfinished save of " + quoted(pending.names.header()) + " is pending in " + quoted(dir) + " (" +
                      pending.describe() + ": " + pending.why + "): the map may be a mix of two saves; " +
                      pending.wayOut);
  }
  return {};
}

// Which file stands at `path` now, and as it was last changed.
HeaderIdentity identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return HeaderIdentity{true,
                        static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino),
                        static_cast<int64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// loadMap up to its sector files, in `lock`: the directory entered, the
// header file read, checked and its sectors reserved.
MapFailure loadHeader(TerrainMap& map, const std::string& path, DirectoryLock& lock, Warnings* warnings,
                      HeaderIdentity* identity) {
  // Shared with other loads, so that no save puts files in place while the
  // map is read. A directory that cannot be opened is not locked: opening
  // its files then fails or succeeds as it would without a lock, but a
  // journal found there by its path means a save is unfinished.
  const std::string dir = directoryOf(path);
  if (MapFailure entered = enterMapDirectory(lock, dir, path, warnings); !entered.status.ok()) return entered;
  // Taken before the file is opened: a header put in place after this
  // differs from it, whichever of the two is read.
  if (identity != nullptr) *identity = identityOf(path);
  InputFile file;
  // What failed, kind and errno kept, told as `attempt` on the header file.
  auto headerFile = [&path](const std::string& attempt, const Failure& why) {
    return MapFailure{MapStep::kHeaderFile,
                      Failure{why.code, attempt + " header file " + quoted(path) + ": " + why.reason, why.error}};
  };
  if (Status opened = file.open(path); !opened.ok()) return headerFile("cannot open", opened.failure());
  // The fixed part first, checked, then exactly the bytes its counts call
  // for: a header never makes us read or allocate more than it claims, and
  // a file that is no map (a device, a pipe) is left after 38 bytes.
  std::vector<uint8_t> bytes;
  if (Status read = file.readUpTo(kHeaderFixedBytes, &bytes); !read.ok())
    return headerFile("cannot read", read.failure());
  if (!isDirectory(dir)) {
    return failIn(MapStep::kMapDirectory, FailureCode::kNotFound,
                  "cannot enter directory " + quoted(dir) + " of header file " + quoted(path));
  }
  Status header = parseFixedFields(map, bytes, path);
  if (header.ok()) header = reserveSectors(map, path);
  if (!header.ok()) return MapFailure{MapStep::kHeaderContent, header};
  if (Status read = file.readUpTo(headerFileBytes(map), &bytes); !read.ok())
    return headerFile("cannot read", read.failure());
  file.close();
  return MapFailure{MapStep::kHeaderContent, parseTables(map, bytes, path)};
}

// Reads the sector files `count` blocks (block index `indexOf(i)` into
// `blockOf(i)`) of the map whose header `map` holds, from `dir` with base
// name `base`, `chunk` at a time, in parallel; the failure told is that of
// the first failing file in reading order, whatever the threads' timing.
template <typename IndexOf, typename BlockOf>
Status loadSectors(const TerrainMap& map, const std::string& dir, const std::string& base, uint64_t count,
                   uint64_t chunk, IndexOf indexOf, BlockOf blockOf, Progress* progress) {
  FirstFailure failure;
  parallelFor(count, chunk, defaultThreadCount(), [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end && !failure.pastFailure(i); ++i) {
      if (pendingSignal() != 0) {
        failure.record(i, Failure{FailureCode::kInterrupted, "the load stopped before every sector file was read"});
        return;
      }
      const uint64_t index = indexOf(i);
      const auto sx = static_cast<uint32_t>(index % map.sectorsX), sy = static_cast<uint32_t>(index / map.sectorsX);
      const Status sector = loadSector(map, blockOf(i), sectorFileName(base, sx, sy), dir);
      if (!sector.ok()) {
        failure.record(i, sector.failure());
        return;
      }
      if (progress != nullptr) progress->advance();
    }
  }, &failure);
  if (failure.failed()) return failure.failure();
  return {};
}

}  // namespace

namespace {

void (*sectorsReadHook)() = nullptr;

// Whether the header file at `path` is still the one read as `before`: the
// same file, unchanged where it is a regular file (a pipe's times change as
// it is read).
bool sameHeader(const std::string& path, const HeaderIdentity& before) {
  const HeaderIdentity now = identityOf(path);
  if (now.known != before.known || now.device != before.device || now.inode != before.inode) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now == before;
}

// Whether a journal that may name the map `base` stands in `dir` (what
// cannot be told counts as one).
bool journalStands(const std::string& dir, const std::string& base) {
  PendingJournal pending;
  const Result<bool> journal = journalAtPath(dir, base, &pending);
  return !journal.ok() || journal.value();
}

}  // namespace

void setSectorsReadHookForTests(void (*hook)()) { sectorsReadHook = hook; }

int loadMap(TerrainMap& map, const std::string& path, std::string* err, Warnings* warnings) {
  const std::string dir = directoryOf(path), base = baseName(path);
  // A map another user saved while it was read is read again; a few times
  // running means a save that does not end, which the map is not read in.
  constexpr int kReads = 3;
  for (int read = 1;; ++read) {
    freeMap(map);
    // Another user's save takes no lock of this user's: one that began or
    // ended while the sectors were read (a journal that was not there
    // stands, or the header is another file) may have given them of two
    // saves.
    const bool journalBefore = journalStands(dir, base);
    DirectoryLock lock;
    HeaderIdentity identity;
    if (MapFailure header = loadHeader(map, path, lock, warnings, &identity); !header.status.ok())
      return statusOf(header, err);
    const uint64_t blocks = sectorCount(map);
    Progress progress(("loading " + fileNameOf(path)).c_str(), blocks, "sectors");
    const Status sectors = loadSectors(
        map, dir, base, blocks, kSectorsPerTask, [](uint64_t i) { return i; },
        [&map](uint64_t i) -> SectorBlock& { return map.sectors[i]; }, &progress);
    if (!sectors.ok()) return statusOf(MapFailure{MapStep::kSectorFiles, sectors}, err);
    if (sectorsReadHook != nullptr) sectorsReadHook();
    if (sameHeader(path, identity) && (journalBefore || !journalStands(dir, base))) return 0;
    if (read == kReads) {
      freeMap(map);
      return statusOf(failIn(MapStep::kPendingSave, FailureCode::kRefused,
                             "another run saved " + quoted(fileNameOf(path)) + " in " + quoted(dir) +
                                 " while it was read, " + std::to_string(kReads) +
                                 " times running: the map may be a mix of two saves; load it again once that "
                                 "save has ended"),
                      err);
    }
  }
}

int openMapSectors(MapSectorSource& source, const std::string& path, std::string* err, Warnings* warnings) {
  freeMap(source.header);
  DirectoryLock lock;
  const MapFailure header = loadHeader(source.header, path, lock, warnings, &source.identity);
  // The sectors are read apart: what loadMap reserved for them goes.
  source.header.sectorStorage.release();
  source.header.sectors = nullptr;
  if (!header.status.ok()) return statusOf(header, err);
  source.path = path;
  source.directory = directoryOf(path);
  source.base = baseName(path);
  return 0;
}

int readMapSectors(const MapSectorSource& source, const uint64_t* indices, uint64_t count,
                   SectorBlock* const* blocks, std::string* err, Warnings* warnings) {
  DirectoryLock lock;
  if (MapFailure entered = enterMapDirectory(lock, source.directory, source.path, warnings); !entered.status.ok())
    return statusOf(entered, err);
  if (!source.identity.known || identityOf(source.path) != source.identity) {
    return statusOf(failIn(MapStep::kHeaderReplaced, FailureCode::kRefused,
                           "header file " + quoted(source.path) + " is no longer the one opened: a save replaced " +
                               "the map; open it again to read it"),
                    err);
  }
  const Status sectors = loadSectors(
      source.header, source.directory, source.base, count, 1, [indices](uint64_t i) { return indices[i]; },
      [blocks](uint64_t i) -> SectorBlock& { return *blocks[i]; }, nullptr);
  return statusOf(MapFailure{MapStep::kSectorFiles, sectors}, err);
}

int writeVertexLayer(uint8_t* out, const TerrainVertex* layer) {
  // The in-memory cells are the little-endian file cells.
  std::memcpy(out, layer, sizeof(TerrainVertex) * kLayerCells);
  return 0;
}

uint64_t writeSectorFile(uint8_t* out, const SectorBlock& block) {
  ByteWriter file(out);
  file.le32(sectorMagic);
  if (block.waterFlag != 0) {
    file.bytes(&block, sizeof block);  // a wet file is the magic and the block
    return kWetSectorFileBytes;
  }
  file.u8(0);
  writeVertexLayer(file.at(), block.groundLayer);
  file.skip(sizeof block.groundLayer).bytes(block.groundTiles, sizeof block.groundTiles);
  return kDrySectorFileBytes;
}

int writeMapFile(std::vector<uint8_t>* out, const TerrainMap& map) {
  uint64_t start = out->size();
  out->resize(start + kHeaderFixedBytes + kHeaderRecordBytes * map.headerRecords.size() +
              4 * map.headerValues.size() + 4 * map.tileCodes.size());
  ByteWriter file(out->data() + start);
  file.le32(mapMagic)
      .bytes(&map.heightScale, 4)
      .le32(map.sectorsX)
      .le32(map.sectorsY)
      .le32(map.headerWord1)
      .le32(map.headerWord2)
      .le32(map.valueCount)
      .le32(map.headerWord3)
      .le16(map.recordCount)
      .le32(map.tileCodeCount);
  for (const HeaderRecord& r : map.headerRecords) file.le32(r.recordId).bytes(r.recordValues, sizeof r.recordValues);
  file.bytes(map.headerValues.data(), 4 * map.headerValues.size());
  file.bytes(map.tileCodes.data(), 4 * map.tileCodes.size());
  return 0;
}

namespace {

// Stages the header file of `map` as file `index` of `set`.
Status stageHeader(FileSetCommit& set, size_t index, const TerrainMap& map) {
  std::vector<uint8_t> bytes;
  writeMapFile(&bytes, map);
  Result<UniqueFd> header = set.create(index);
  if (!header.ok()) return header.status();
  const Status written = set.write(index, header.value(), bytes.data(), bytes.size());
  if (!written.ok()) return written;
  return set.finish(index, std::move(header.value()));
}

// Stages the sector files of `map`, whose header is `headerName`, in
// parallel on up to `threads` threads, counting them in `progress`, and raises to 3 every water flag of
// the blocks it reached. A sequential save would stop at the first file that
// fails, having raised the water flags of the blocks it reached: the failure
// reported and the flags raised are those. On failure `failed` holds the
// file at fault, or kDirectory for a termination signal.
Status stageSectors(FileSetCommit& set, TerrainMap& map, const std::string& headerName, unsigned threads,
                    Progress& progress, size_t* failed) {
  const uint64_t blocks = sectorCount(map);
  // How far each block got, which the first failure's decides on: a block
  // whose file was created was reached, and a signal is no file's fault.
  enum Stage : uint8_t { kNotCreated, kCreated, kInterrupted };
  std::vector<uint8_t> stage(blocks, kNotCreated);
  FirstFailure failure;
  parallelFor(blocks, kSectorsPerTask, threads, [&](uint64_t begin, uint64_t end) {
    std::vector<uint8_t> image(kWetSectorFileBytes);
    for (uint64_t index = begin; index < end && !failure.pastFailure(index); ++index) {
      if (pendingSignal() != 0) {
        stage[index] = kInterrupted;
        failure.record(index, Failure{FailureCode::kInterrupted, interruptionReason(pendingSignal())});
        return;
      }
      const SectorBlock& block = map.sectors[index];
      const uint64_t size = writeSectorFile(image.data(), block);
      if (block.waterFlag != 0) image[4] = 3;  // as the map's flag will be
      // A sector file that already holds these bytes stays: saved over
      // itself, a map rewrites only the sectors that changed.
      if (set.keepIfSame(index, image.data(), size)) {
        stage[index] = kCreated;
        progress.advance();
        continue;
      }
      Result<UniqueFd> entry = set.create(index);
      if (!entry.ok()) {
        failure.record(index, entry.failure());
        return;
      }
      stage[index] = kCreated;
      Status written = set.write(index, entry.value(), image.data(), size);
      if (written.ok()) written = set.finish(index, std::move(entry.value()));
      if (!written.ok()) {
        failure.record(index, written.failure());
        return;
      }
      progress.advance();
    }
  }, &failure);
  const uint64_t reached = !failure.failed() ? blocks : failure.index() + (stage[failure.index()] == kCreated ? 1 : 0);
  for (uint64_t index = 0; index < reached; ++index) {
    if (map.sectors[index].waterFlag != 0) map.sectors[index].waterFlag = 3;
  }
  if (!failure.failed()) return {};
  if (stage[failure.index()] == kInterrupted) {
    *failed = FileSetCommit::kDirectory;
    return fail(FailureCode::kInterrupted, "cannot save " + quoted(headerName) + " into " + quoted(set.directory()) +
                                               ": " + failure.reason());
  }
  *failed = failure.index();
  return failure.failure();
}

// Commits what `set` staged for the map whose header is `headerName`. On
// failure `failed` holds the file at fault, or kDirectory, and the reason
// says whether the next run finishes the save.
Status commitSave(FileSetCommit& set, const std::string& headerName, size_t* failed, Warnings* warnings) {
  const std::string dir = set.directory();
  const FileSetCommit::Committed committed = set.commit(warnings);
  *failed = committed.failed;
  if (committed.outcome == FileSetCommit::Outcome::kDone) return {};
  if (committed.failed != FileSetCommit::kDirectory) return committed.status;
  const bool later = committed.outcome == FileSetCommit::Outcome::kCompletedLater;
  return fail(committed.status.failure().code, std::string(later ? "cannot finish saving " : "cannot save ") +
                                                   quoted(headerName) + " into " + quoted(dir) + ": " +
                                                   committed.status.reason());
}


// The failure `why` of file `index` of `set` in a save into `dir` whose
// header is file `headerIndex`, named in the reason; a fault of the
// directory (kDirectory) in `directoryStep`, `why` as it is.
MapFailure savedFileFailure(const FileSetCommit& set, size_t index, size_t headerIndex, const std::string& dir,
                            const Status& why, MapStep directoryStep) {
  if (index == FileSetCommit::kDirectory) return MapFailure{directoryStep, why};
  const bool header = index == headerIndex;
  return MapFailure{header ? MapStep::kSavedHeader : MapStep::kSavedSectors,
                    Failure{why.failure().code,
                            std::string(header ? "cannot write header file " : "cannot write sector file ") +
                                quoted(joinPath(dir, set.name(index))) + ": " + why.reason(),
                            why.failure().error}};
}

// saveMapWith, with the step that failed.
MapFailure saveFiles(TerrainMap& map, const std::string& path, const std::string& name, const SaveStrategy& strategy,
                     Warnings* warnings) {
  const std::string dir = saveDirectoryOf(path);
  const std::string headerName = name + ".mp";
  if (name.empty() || name.find('/') != std::string::npos) {
    return failIn(MapStep::kSavedHeader, FailureCode::kRefused,
                  "cannot write header file " + quoted(headerName) + ": " +
                      (name.empty() ? "the map name is empty"
                                    : "a map name holds no '/'; put the directory into the path"));
  }
  const uint64_t blocks = sectorCount(map);
  const MapFileNames names{name, map.sectorsX, map.sectorsY};  // the header last, so that a new map appears whole
  const size_t headerIndex = blocks;
  FileSetCommit set;
  size_t failedIndex = 0;
  // Shown from the checks to the end of the commit, which count no sectors
  // but take seconds on a large map (putting thousands of files in place and
  // syncing them): the heartbeat keeps the line drawn. On failure `set`
  // removes what it staged.
  Progress progress(("saving " + headerName).c_str(), blocks, "sectors");
  ProgressHeartbeat heartbeat(progress);
  const Status begun =
      set.begin(dir, names, strategy.durability, strategy.slots, strategy.placement, &failedIndex, warnings);
  if (!begun.ok()) return savedFileFailure(set, failedIndex, headerIndex, dir, begun, MapStep::kTargetDirectory);
  const Status header = stageHeader(set, headerIndex, map);
  if (!header.ok()) return savedFileFailure(set, headerIndex, headerIndex, dir, header, MapStep::kSavedHeader);
  const unsigned threads = std::min(defaultThreadCount(), std::max(strategy.threads, 1u));
  const Status sectors = stageSectors(set, map, headerName, threads, progress, &failedIndex);
  if (!sectors.ok()) return savedFileFailure(set, failedIndex, headerIndex, dir, sectors, MapStep::kSavedSectors);
  const Status committed = commitSave(set, headerName, &failedIndex, warnings);
  if (!committed.ok()) return savedFileFailure(set, failedIndex, headerIndex, dir, committed, MapStep::kSavedSectors);
  if (path.find('/') != std::string::npos && path.back() != '/' && isDirectory(path)) {
    warn(warnings, "wrote " + headerName + " and its sector files into " + quoted(dir) + "; " + quoted(path) +
                         " is a directory: end the path with '/' (" + path + "/) to write into it");
  }
  return {};
}

}  // namespace

SaveStrategy defaultSaveStrategy() { return SaveStrategy{}; }

int saveMap(TerrainMap& map, const std::string& path, const std::string& name, std::string* err,
            Warnings* warnings) {
  return statusOf(saveFiles(map, path, name, defaultSaveStrategy(), warnings), err);
}

Status saveMapWith(TerrainMap& map, const std::string& path, const std::string& name, const SaveStrategy& strategy,
                   Warnings* warnings) {
  return saveFiles(map, path, name, strategy, warnings).status;
}
