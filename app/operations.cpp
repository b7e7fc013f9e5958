#include "app/operations.h"

#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "app/info_document.h"
#include "map/map_files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "terrain/ground_heightmap.h"
#include "terrain/ground_heightmap16.h"
#include "terrain/preview.h"
#include "terrain/water.h"
#include "terrain/world_heights.h"

namespace {

void report(std::ostream& err, const std::string& what, const std::string& why) {
  if (!why.empty()) err << "sectormap: " << what << ": " << why << "\n";
}

// Each line of `why` is one warning.
void warn(std::ostream& err, const std::string& what, const std::string& why) {
  std::istringstream lines(why);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) err << "sectormap: warning: " << what << ": " << line << "\n";
}

void addLine(std::string* text, const std::string& line) {
  if (line.empty()) return;
  if (!text->empty()) *text += '\n';
  *text += line;
}

// 4721 as "4,721".
std::string grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "1 sector", "46 sectors".
std::string counted(uint64_t n, const std::string& noun, const std::string& plural = "") {
  return grouped(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

// A file size as a person reads it: "812 bytes", "12.8 kB", "1.2 MB".
std::string byteSize(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  while (value >= 999.95 && unit < 3) value /= 1000, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// The size of the regular file at `path`, or -1.
int64_t regularFileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Converts an integer argument. An out-of-range value is clamped, which
// the caller reports as a warning or as a failure, and goes to `why`; text
// that is not all an integer ("abc" taken as 0, "12x" as 12) goes to
// `notInteger`.
int32_t integerArgument(const std::string& text, const char* name, std::string* why, bool* rangeError,
                        std::string* notInteger) {
  int32_t value = convertInt32(text, rangeError);
  if (*rangeError) {
    if (!why->empty()) *why += "; ";
    *why += std::string(name) + " '" + text + "' is outside the signed 32-bit range";
  }
  if (!isWholeInteger(text)) {
    const char* is = findSwitch(text) != nullptr ? "' is a switch name, not an integer" : "' is not an integer";
    addLine(notInteger, std::string(name) + " '" + text + is + ": taken as " + std::to_string(value));
  }
  return value;
}

bool writesFile(SwitchKind kind) {
  return kind == SwitchKind::kExportGround || kind == SwitchKind::kExportWater ||
         kind == SwitchKind::kExportGround16 || kind == SwitchKind::kExportWorld || kind == SwitchKind::kInfo ||
         kind == SwitchKind::kPreview;
}

bool readsFile(SwitchKind kind) {
  return kind == SwitchKind::kImportGround || kind == SwitchKind::kImportWater ||
         kind == SwitchKind::kImportGround16 || kind == SwitchKind::kImportWorld;
}

// What a written picture came to, for "/verbose".
std::string picture(uint32_t width, uint32_t height, const std::string& argument, const std::string& path) {
  std::string text = grouped(width) + " x " + grouped(height) + " pixels";
  if (argument == kStandardStreamArgument) return text + " to standard output";
  const int64_t size = regularFileSize(path);
  return size >= 0 ? text + ", " + byteSize(static_cast<uint64_t>(size)) : text;
}

std::string savedFiles(const TerrainMap& map, const std::string& target, const std::string& name) {
  const std::string dir = saveDirectoryOf(target);
  uint64_t files = 0, bytes = 0;
  auto count = [&](const std::string& file) {
    const int64_t size = regularFileSize(joinPath(dir, file));
    if (size < 0) return;
    ++files;
    bytes += static_cast<uint64_t>(size);
  };
  count(name + ".mp");
  for (uint32_t sy = 0; sy < map.sectorsY; ++sy)
    for (uint32_t sx = 0; sx < map.sectorsX; ++sx) count(sectorFileName(name, sx, sy));
  return counted(files, "file") + ", " + byteSize(bytes);
}

uint64_t wetSectors(const TerrainMap& map) {
  if (map.sectors == nullptr) return 0;
  uint64_t wet = 0;
  for (uint64_t b = 0; b < sectorCount(map); ++b) wet += map.sectors[b].waterFlag != 0 ? 1 : 0;
  return wet;
}

}  // namespace

SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld, const RunSettings& settings) {
  std::string why, warning, notInteger, done;
  const bool writes = writesFile(info.kind);
  if (writes && args[0] == kStandardStreamArgument && !settings.quiet) {
    report(err, what,
           "'-' is standard output only under /quiet: without it standard output carries the argument echo, "
           "which would mix with the file; add /quiet or name a file");
    return SwitchOutcome::kFailed;
  }
  const std::string path = writes || readsFile(info.kind) ? streamPathOf(args[0], writes) : "";
  // Operations that return 0 also when their file could not be written
  // tell of the failure by a reason alone.
  int status = 0;
  bool range = false;
  switch (info.kind) {
    case SwitchKind::kSave:
      status = saveMap(map, args[0], args[1], &why, &warning);
      if (settings.verbose && status == 0 && why.empty()) done = savedFiles(map, args[0], args[1]);
      break;
    case SwitchKind::kImportWater: {
      // The clamping of an argument is told beside what the import tells.
      std::string clamped;
      int32_t id = integerArgument(args[1], "water id", &clamped, &range, &notInteger);
      if (range) clamped += "; using " + std::to_string(id);
      bool indexRange = false;
      int32_t index = integerArgument(args[2], "tile code index", &clamped, &indexRange, &notInteger);
      if (indexRange) clamped += "; using " + std::to_string(index);
      WaterImportCounts counts;
      status = importWater(map, path, id, index, &why, &warning, &counts);
      if (!clamped.empty()) warning = warning.empty() ? clamped : clamped + "\n" + warning;
      done = counted(counts.waterVertices, "water vertex", "water vertices") + " in " + counted(counts.sectorsMarked, "sector") + ", " +
             counted(counts.tilesStamped, "tile") + " stamped";
      break;
    }
    case SwitchKind::kExportWater: {
      int32_t id = integerArgument(args[1], "water id", &why, &range, &notInteger);
      if (range) {
        report(err, what, why + "; the rest of the command line is ignored");
        return SwitchOutcome::kEndScan;
      }
      status = exportWater(map, path, id, &why, &warning);
      done = picture(map.vertsX, map.vertsY, args[0], path);
      break;
    }
    case SwitchKind::kImportGround: {
      uint64_t set = 0;
      status = importGround(map, path, &why, &warning, &set);
      done = counted(set, "height") + " set, normals rebuilt";
      break;
    }
    case SwitchKind::kExportGround:
      status = exportGround(map, path, &why, &warning);
      done = picture(map.vertsX, map.vertsY, args[0], path);
      break;
    case SwitchKind::kRemoveWater:
      done = "water removed from " + counted(wetSectors(map), "sector");
      removeWater(map);
      break;
    case SwitchKind::kImportGround16: {
      uint64_t set = 0;
      status = importGround16(map, path, &why, &warning, &set);
      done = counted(set, "height") + " set, normals rebuilt";
      break;
    }
    case SwitchKind::kExportGround16:
      status = exportGround16(map, path, &why, &warning);
      done = picture(map.vertsX, map.vertsY, args[0], path);
      break;
    case SwitchKind::kImportWorld:
      status = importWorldHeights(map, path, &why, &warning);
      done = "world heights set, normals rebuilt";
      break;
    case SwitchKind::kExportWorld:
      status = exportWorldHeights(map, path, &why, &warning);
      done = picture(map.vertsX, map.vertsY, args[0], path);
      break;
    case SwitchKind::kHeightScale:
      status = setHeightScale(map, args[0], &why);
      done = "heightScale " + args[0] + ", normals rebuilt";
      break;
    case SwitchKind::kInfo: {
      status = writeInfo(map, mapPath, path, &why, &warning);
      const int64_t size = args[0] == kStandardStreamArgument ? -1 : regularFileSize(path);
      done = size >= 0 ? "the map's document, " + byteSize(static_cast<uint64_t>(size))
                       : "the map's document to standard output";
      break;
    }
    case SwitchKind::kPreview: {
      // The side is there only when it is digits alone; past 32 bits it is
      // clamped, and refused as too large.
      uint32_t side = 0;
      if (args.size() > 1) {
        bool clamped = false;
        const int32_t value = convertInt32(args[1], &clamped);
        side = static_cast<uint32_t>(value);
        if (side == 0) why = "SIDE is 0; the longer side of the picture must be 1 to 65536 pixels";
      }
      if (why.empty()) status = writePreview(map, path, VertexRect{}, side, &why, &warning);
      uint32_t width = 0, height = 0;
      previewSize(map, VertexRect{}, side, &width, &height);
      done = picture(width, height, args[0], path);
      break;
    }
    case SwitchKind::kStrict:
    case SwitchKind::kQuiet:
    case SwitchKind::kVerbose:
      break;  // settings: the driver has seen them before the scan
  }
  const bool failed = status != 0 || !why.empty();
  if (failed && why.empty()) why = "failed (status " + std::to_string(status) + ")";
  if (withheld != nullptr && pendingSignal() != 0) {
    *withheld = why;
  } else {
    report(err, what, why);
  }
  // An argument that is no integer was used as the C library reads it; it
  // fails the run under "/strict", which says so as a failure.
  if (settings.strict) {
    std::istringstream lines(notInteger);
    for (std::string line; std::getline(lines, line);) report(err, what, line);
  } else {
    warn(err, what, notInteger);
  }
  warn(err, what, warning);
  if (settings.verbose && !failed) report(err, what, done);
  return failed || !notInteger.empty() ? SwitchOutcome::kFailed : SwitchOutcome::kDone;
}
