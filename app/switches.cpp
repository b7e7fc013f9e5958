/*
 * Carries out the command-line switches on one terrain map: a perform function takes its arguments
 * from the SwitchContext, hands the work to the map and terrain code, and leaves the outcome in
 * `result`, the warnings and `done`. The switches share state through `map` and `imports`. Those
 * such as "/region" or "/spacing" change `imports`, which the imports, exports and previews after
 * them read, so the order of the switches matters. Many functions fill `done` without looking at
 * `result`, so its text means something only when nothing failed.
 */
#include "app/switches.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/info_document.h"
#include "map/map_files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "terrain/ground_heightmap.h"
#include "terrain/ground_heightmap16.h"
#include "terrain/preview.h"
#include "terrain/water.h"
#include "terrain/world_heights.h"
#include "terrain/world_units.h"

namespace {

// "1 sector", "46 sectors".
std::string counted(uint64_t n, const std::string& noun, const std::string& plural = "") {
  // An empty `plural` stands for the noun with an "s"; an irregular one has to be passed, as for
  // "water vertices". Zero takes the plural: "0 sectors".
  return grouped(n) + " " + (n == 1 ? noun : plural.empty() ? noun + "s" : plural);
}

// A file size as a person reads it: "812 bytes", "12.8 kB", "1.2 MB".
std::string byteSize(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  // `value` is in kB already, so unit 0 is kB. The loop's limit is 999.95 and not 1000 because
  // "%.1f" would round up to "1000.0 kB": 999960 bytes are 999.96 kB, are divided once more and
  // print as "1.0 MB". Stopping at unit 3 keeps the index inside `units`, so huge sizes stay in
  // TB.
  int unit = 0;
  while (value >= 999.95 && unit < 3) value /= 1000, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// The size of the regular file at `path`, or -1.
int64_t regularFileSize(const std::string& path) {
  struct stat st;
  // A missing file, a directory, a pipe or a device gives -1, while an empty file gives 0; callers
  // therefore test the sign and not for zero. stat follows links, so a link to a regular file has
  // that file's size.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Converts an integer argument. An out-of-range value is clamped, which
// the caller reports as a warning or as a failure, and `why` (when set)
// says so; text that is not all an integer ("abc" taken as 0, "12x" as 12)
// goes to `notInteger`.
int32_t integerArgument(const std::string& text, const char* name, std::string* why, bool* rangeError,
                        Warnings* notInteger) {
  int32_t value = convertInt32(text, rangeError);
  // `why` is written only on a range error, so a caller must look at the flag before it uses the
  // text.
  if (*rangeError) *why = std::string(name) + " '" + text + "' is outside the signed 32-bit range";
  if (!isWholeInteger(text)) {
    // A switch name gets its own wording because it hints at an argument left out: in "/ew a.bmp
    // /rw" the "/rw" stands where the water id belongs.
    const char* is = findSwitch(text) != nullptr ? "' is a switch name, not an integer" : "' is not an integer";
    notInteger->add(std::string(name) + " '" + text + is + ": taken as " + std::to_string(value));
  }
  return value;
}

// What a written picture came to, for "/verbose".
std::string picture(uint32_t width, uint32_t height, const std::string& argument, const std::string& path) {
  std::string text = grouped(width) + " x " + grouped(height) + " pixels";
  // The argument is compared, not `path`, which holds the resolved form of "-". Standard output
  // has no file to measure, so the size is left out.
  if (argument == kStandardStreamArgument) return text + " to standard output";
  const int64_t size = regularFileSize(path);
  return size >= 0 ? text + ", " + byteSize(static_cast<uint64_t>(size)) : text;
}

// Measures the files on disk under the names a save uses, so it has to run after the save. Names
// without a regular file are skipped; a map of 2 x 2 sectors gives at most 5 files, the map file
// and four sector files.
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
  // A map without a sector array counts as dry; the loop below would otherwise index a null
  // pointer.
  if (map.sectors == nullptr) return 0;
  uint64_t wet = 0;
  for (uint64_t b = 0; b < sectorCount(map); ++b) wet += map.sectors[b].waterFlag != 0 ? 1 : 0;
  return wet;
}

// The water a height import left under the ground or far above it, as
// warnings, compared with `before`.
void tellWaterLevels(SwitchContext& c, const WaterGround& before) {
  // Calls the overload with three arguments, not itself. After a failed import the comparison is
  // left out.
  if (c.result.ok()) tellWaterLevels(c.map, before, &c.warnings);
}

// "/region X Y W H": four counts of vertices from 0 up; a region that
// starts outside the grid is refused and the one before stays.
Status setRegion(const TerrainMap& map, const std::vector<std::string>& args, ImportSettings* settings) {
  static const char* const kNames[] = {"X", "Y", "W", "H"};
  uint32_t v[4];
  for (int i = 0; i < 4; ++i) {
    bool range = false;
    const int32_t n = convertInt32(args[static_cast<size_t>(i)], &range);
    // Both ends are refused here, not clamped: "-1" as negative, "3000000000" as beyond
    // 2147483647. The cast to unsigned below relies on this.
    if (range || n < 0) {
      return fail(FailureCode::kRefused, std::string(kNames[i]) + " '" + args[static_cast<size_t>(i)] +
                                             "' is not a count of vertices from 0 to 2147483647");
    }
    v[i] = static_cast<uint32_t>(n);
  }
  GridRegion region{v[0], v[1], v[2], v[3]};
  // The rectangle is worked out only to check the region against this map, before `settings` is
  // touched.
  const Result<VertexRect> rect = regionRect(map, region);
  if (!rect.ok()) return rect.failure();
  // Stored as given and not as the rectangle: a W or H of 0 stays 0, which performRegion reports
  // as reaching the edge.
  settings->region = region;
  return {};
}

// What an export of the region in force wrote, for "/verbose".
std::string regionPicture(const SwitchContext& c) {
  const Result<VertexRect> r = regionRect(c.map, c.imports.region);
  return r.ok() ? picture(r.value().width, r.value().height, c.args[0], c.path) : "";
}

}  // namespace

void performGl(SwitchContext& c) {
  uint64_t set = 0;
  // Has to be taken before the import changes the heights, since tellWaterLevels compares the two
  // states. performGl16 and performGlw keep the same order.
  const WaterGround water = waterGroundOf(c.map);
  c.result = readGroundBitmap(c.map, c.path, &c.warnings, c.imports, &set);
  tellWaterLevels(c, water);
  c.done = counted(set, "height") + " set, normals rebuilt";
}

void performEl(SwitchContext& c) {
  c.result = writeGroundBitmap(c.map, c.path, &c.warnings, c.imports);
  c.done = regionPicture(c);
}

void performGw(SwitchContext& c) {
  // The clamping of an argument is told before what the import tells.
  std::string why;
  bool range = false;
  int32_t id = integerArgument(c.args[1], "water id", &why, &range, &c.notInteger);
  // The clamped id is still used, with a warning, where performEw refuses it. The text is added
  // before `why` is used again for the tile code index.
  if (range) c.warnings.add(why + "; using " + std::to_string(id));
  // A flag of its own, so that the index is judged apart from the water id.
  bool indexRange = false;
  int32_t index = integerArgument(c.args[2], "tile code index", &why, &indexRange, &c.notInteger);
  if (indexRange) c.warnings.add(why + "; using " + std::to_string(index));
  WaterImportCounts counts;
  c.result = readWaterBitmap(c.map, c.path, id, index, &c.warnings, c.imports, &counts);
  c.done = counted(counts.waterVertices, "water vertex", "water vertices") + " in " +
           counted(counts.sectorsMarked, "sector") + ", " + counted(counts.tilesStamped, "tile") + " stamped";
}

void performEw(SwitchContext& c) {
  bool range = false;
  std::string why;
  int32_t id = integerArgument(c.args[1], "water id", &why, &range, &c.notInteger);
  // Nothing is written for an id out of range, and `endScan` keeps the switches that follow from
  // being carried out.
  if (range) {
    c.result = fail(FailureCode::kRefused, why + "; the rest of the command line is ignored");
    c.endScan = true;
    return;
  }
  c.result = writeWaterBitmap(c.map, c.path, id, &c.warnings, c.imports);
  c.done = regionPicture(c);
}

void performRw(SwitchContext& c) {
  // Counted before the removal, which takes away the water that wetSectors looks for.
  c.done = "water removed from " + counted(wetSectors(c.map), "sector");
  removeWater(c.map);
}

void performGl16(SwitchContext& c) {
  uint64_t set = 0;
  const WaterGround water = waterGroundOf(c.map);
  c.result = readGround16(c.map, c.path, &c.warnings, c.imports, &set);
  tellWaterLevels(c, water);
  c.done = counted(set, "height") + " set, normals rebuilt";
}

void performEl16(SwitchContext& c) {
  c.result = writeGround16(c.map, c.path, &c.warnings, c.imports);
  c.done = regionPicture(c);
}

void performGlw(SwitchContext& c) {
  WorldImportOutcome outcome;
  const WaterGround water = waterGroundOf(c.map);
  c.result = importWorldHeights(c.map, c.path, &c.warnings, c.imports, &outcome);
  tellWaterLevels(c, water);
  // What the import settled for itself goes back into `imports`, so that later switches work with
  // the same spacing and placement. A failed import leaves the settings as they were.
  if (c.result.ok()) {
    if (outcome.spacingTaken) {
      c.imports.spacing = outcome.spacing;
      c.imports.spacingAuto = false;
    }
    // The request made by "/heightscale fit" is used up once a scale has been fitted.
    if (outcome.scaleFitted) c.imports.fitHeightScale = false;
    if (outcome.placed) c.imports.placement = outcome.placement;
  }
  c.done = counted(outcome.heightsSet, "height") + " set from world heights, normals rebuilt";
  // The units are told when this import chose them or the user gave them. worldUnitsLine reads
  // `imports`, so this has to follow the updates above.
  if (outcome.spacingTaken || outcome.scaleFitted || c.imports.spacingGiven || c.imports.heightBaseGiven)
    c.done += "; " + worldUnitsLine(c.map, c.imports);
}

void performElw(SwitchContext& c) {
  c.result = exportWorldHeights(c.map, c.path, &c.warnings, c.imports);
  c.done = regionPicture(c);
}

void performHeightScale(SwitchContext& c) {
  // "fit" leaves the map alone and only marks the wish for a later "/glw"; a number changes the
  // map at once.
  if (c.args[0] == "fit") {
    c.imports.fitHeightScale = true;
    c.done = worldUnitsLine(c.map, c.imports);
    return;
  }
  c.result = setHeightScale(c.map, c.args[0]);
  // A scale set by number cancels a pending fit, but a refused one leaves it pending.
  if (c.result.ok()) c.imports.fitHeightScale = false;
  c.done = "heightScale " + c.args[0] + ", normals rebuilt";
}

void performSave(SwitchContext& c) {
  c.result = saveMapWith(c.map, c.args[0], c.args[1], defaultSaveStrategy(), &c.warnings);
  // NAME is the base name: ".mp" is added to it, whatever it ends in.
  const std::string& name = c.args[1];
  // Told whether or not the save succeeded, with the wording to match. NAME "hill.mp" gives
  // "hill.mp.mp", and the advice drops the last three characters to offer "hill".
  if (hasExtension(name, ".mp")) {
    const std::string base = name.substr(0, name.size() - 3);
    c.warnings.add("NAME '" + name + "' ends in .mp, so the map " + (c.result.ok() ? "was" : "would be") +
                            " written as " + name + ".mp with sector files " + sectorFileName(name, 0, 0) +
                            " and on; NAME is the base name: give '" + base + "' to write " + base + ".mp");
  }
  // Done only when the line will be shown, because it looks up a file for each sector: 4097
  // lookups for 64 x 64 sectors.
  if (c.settings.verbose && c.result.ok()) c.done = savedFiles(c.map, c.args[0], c.args[1]);
}

void performInfo(SwitchContext& c) {
  const InfoUnits units{c.imports.spacing, c.imports.spacingAuto, c.imports.heightBase};
  const bool given = c.imports.spacingGiven || c.imports.heightBaseGiven;
  // The units are passed only when "/spacing" or "/heightbase" style settings were given; null
  // tells writeInfo that there are none.
  c.result = writeInfo(c.map, c.mapPath, c.path, &c.warnings, given ? &units : nullptr,
                       c.imports.format.empty() ? "" : formatNameOf(c.path, c.imports));
  const int64_t size = c.args[0] == kStandardStreamArgument ? -1 : regularFileSize(c.path);
  c.done = size >= 0 ? "the map's document, " + byteSize(static_cast<uint64_t>(size))
                     : "the map's document to standard output";
}

void performPreview(SwitchContext& c) {
  // The side is there only when it is digits alone; past 32 bits it is
  // clamped, and refused as too large.
  uint32_t side = 0;
  if (c.args.size() > 1) {
    bool clamped = false;
    const int32_t value = convertInt32(c.args[1], &clamped);
    side = static_cast<uint32_t>(value);
    if (clamped || !previewSideFits(value))
      c.result = fail(FailureCode::kRefused, "SIDE is " + c.args[1] + ": nothing was written; the longer side of the "
                                             "picture must be 1 to " + std::to_string(kMaxPreviewSide) + " pixels");
  }
  // Leaves before writePreview is called, so a refused SIDE does not touch a picture already at
  // the path. Without a SIDE argument, `side` goes on as 0.
  if (!c.result.ok()) return;
  PreviewPicture drawn;
  c.result = writePreview(c.map, c.path, c.imports.region, side, &c.warnings, previewStyleOf(c.imports),
                          c.imports.format.empty() ? "" : formatNameOf(c.path, c.imports), &drawn);
  // The size comes from `drawn`, filled in by writePreview, and not from SIDE, which may be
  // absent.
  c.done = picture(drawn.width, drawn.height, c.args[0], c.path);
}

void performRegion(SwitchContext& c) {
  c.result = setRegion(c.map, c.args, &c.imports);
  const GridRegion& r = c.imports.region;
  const Result<VertexRect> rect = regionRect(c.map, r);
  // The failure test also guards the call of value() below, which needs a rectangle.
  if (r.whole() || !rect.ok()) {
    c.done = "the whole map";
    return;
  }
  // What the region covers on this map, and which of its sides reach an edge.
  const VertexRect v = rect.value();
  // The case of both being 0 has to come first, or the test of the width alone would take it and
  // leave out the bottom edge.
  const char* reach = r.width == 0 && r.height == 0 ? ", to the right and bottom edges"
                      : r.width == 0                ? ", to the right edge"
                      : r.height == 0               ? ", to the bottom edge"
                                                    : "";
  // The last corner is inclusive, hence the - 1: from x 32 with a width of 33 the last column is
  // 64. The sums are made in 64 bits so that they cannot wrap.
  c.done = grouped(v.width) + " x " + grouped(v.height) + " vertices from (" + grouped(v.x) + ", " + grouped(v.y) +
           ") to (" + grouped(uint64_t{v.x} + v.width - 1) + ", " + grouped(uint64_t{v.y} + v.height - 1) + ")" + reach;
}

void performResample(SwitchContext& c) {
  if (!parseResampleMode(c.args[0], &c.imports.resample)) {
    c.result = fail(FailureCode::kRefused,
                    "mode '" + c.args[0] + "' is not one of off, nearest, linear, cubic");
    return;
  }
  c.done = "later imports resampled by " + c.args[0];
}

void performSpacing(SwitchContext& c) {
  c.result = setSpacing(&c.imports, c.args[0]);
  // Built after setSpacing, so that the line shows the new value.
  c.done = worldUnitsLine(c.map, c.imports);
}

void performHeightBase(SwitchContext& c) {
  c.result = setHeightBase(&c.imports, c.args[0]);
  c.done = worldUnitsLine(c.map, c.imports);
}

void performNoData(SwitchContext& c) {
  // Once both words are checked here, the choices below can take whatever is not "fill" as "keep".
  if (c.args[0] != "keep" && c.args[0] != "fill") {
    c.result = fail(FailureCode::kRefused,
                    "mode '" + c.args[0] + "' is not one of keep, fill");
    return;
  }
  c.imports.noData = c.args[0] == "fill" ? NoDataMode::kFill : NoDataMode::kKeep;
  c.done = c.args[0] == "fill" ? "later world heights fill their holes from the rims"
                               : "later world heights keep the old height under no data";
}

void performExaggeration(SwitchContext& c) {
  const char* text = c.args[0].c_str();
  char* end = nullptr;
  const double z = std::strtod(text, &end);
  // strtod alone takes too much, so each test shuts something out: `end == text` an empty or wordy
  // argument, `*end` a tail as in "2x", isfinite "inf", "nan" and an overflow such as "1e999", and
  // the last a leading space, which strtod skips. Zero and negative numbers fail the test of `z >
  // 0`.
  if (end == text || *end != '\0' || !std::isfinite(z) || !(z > 0) || text[0] == ' ') {
    c.result = fail(FailureCode::kRefused, "exaggeration '" + c.args[0] +
                                               "' is not a finite number above 0");
    return;
  }
  c.imports.exaggeration = z;
  c.done = "later previews draw the heights " + c.args[0] + " times as high";
}

void performSeams(SwitchContext& c) {
  if (c.args[0] != "on" && c.args[0] != "off") {
    c.result = fail(FailureCode::kRefused, "mode '" + c.args[0] + "' is not one of on, off");
    return;
  }
  // The check above leaves only "on" and "off", so one comparison settles the flag.
  c.imports.seams = c.args[0] == "on";
  c.done = c.imports.seams ? "later previews darken the sector seams" : "later previews draw no sector seams";
}
