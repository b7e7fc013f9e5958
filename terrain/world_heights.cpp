/*
 * Moves ground heights between a TerrainMap and float picture files (TIFF, OpenEXR, PFM, R32), and
 * sets the heightScale that ties the 16-bit heights to world units. An import picks the file's
 * format, lets the picture's size and georeferencing settle the units, then hands rows to
 * importGroundRows with a rule that turns file values into height units. Those rows are streamed
 * from the reader, or held in memory first when filling holes or fitting the scale needs every
 * sample. An export goes the other way through fileValueOf, row by row for TIFF and through a
 * whole FloatImage for the other formats. Import and export both refuse a map without a usable
 * heightScale, except an import that fits its own.
 */
#include "terrain/world_heights.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "image/exr_file.h"
#include "image/file_signature.h"
#include "image/float_image.h"
#include "image/image_format.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"
#include "image/tiff_file.h"
#include "image/whole_picture.h"
#include "map/vertex_rows.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "terrain/covered_ground.h"
#include "terrain/fill_nodata.h"
#include "terrain/picture_import.h"
#include "terrain/rebuild_normals.h"
#include "terrain/world_units.h"

namespace {

// The shortest text that reads back as `value`.
std::string shortest(float value) {
  // std::to_chars writes no terminating zero, so the string is built from the start and
  // result.ptr.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Any finite float fits the buffer: the largest has 39 digits before the point. A double that
// needs more than 63 characters is cut by snprintf.
std::string oneDecimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string noUnitsReason(float scale) {
  return "the map's heightScale is " + shortest(scale) +
         ", not a finite number above 0, so its heights have no world units; give it one with \"/heightscale\" S";
}

std::string unknownReason(const std::vector<uint8_t>& head) {
  // A picture of heights in another format is named, with the switch that reads it.
  const ImageSignature found = imageSignatureOf(head.data(), head.size());
  if (found == ImageSignature::kPng || found == ImageSignature::kPgm) {
    return "the file is " + imageSignatureDescription(found) +
           ", which holds no world heights: \"/gl16\" reads a grayscale PNG or PGM as 16-bit heights; \"/glw\" "
           "reads TIFF, OpenEXR, PFM and R32";
  }
  return firstBytesText(head.data(), head.size()) +
         ", and its name does not end in .r32; \"/glw\" reads TIFF and OpenEXR (by their signatures), PFM (magic "
         "\"Pf\") and R32 (by a name ending in .r32)";
}

// Reads `path` as the format its content or name tells into `sink`; what
// is worth telling of the file goes to `note`. `tiffFile` is set before
// the sink is told the picture's shape.
Status readWorld(const std::string& path, uint32_t rawWidth, uint32_t rawHeight, const ImportSettings& settings,
                 const RowSink& sink, Warnings* note, bool* tiffFile) {
  *tiffFile = false;
  // One open file serves both the signature check and the reader, so the path is opened once here;
  // takeUnits passes the path again to readGeoReference for a TIFF.
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  // Raw samples may spell anything: their name (or prefix) decides.
  if (namedRaw32(formatNameOf(path, settings)))
    return readFloatRows(file, path, FloatFormat::kRaw32, rawWidth, rawHeight, sink, note);
  // The signature bytes are read and then pushed back with unread, so readFloatRows starts at the
  // file's first byte. A file shorter than kSignatureBytes gives a shorter head, which is why its
  // length travels with it.
  uint8_t bytes[kSignatureBytes];
  const Result<uint64_t> n = file.readInto(bytes, sizeof bytes);
  if (!n.ok()) return fail(FailureCode::kRefused, "cannot read: " + n.failure().reason);
  const std::vector<uint8_t> head(bytes, bytes + n.value());
  file.unread(bytes, n.value());
  const FloatFormat format = detectFloatFormat(head.data(), head.size());
  if (format == FloatFormat::kUnknown) return fail(FailureCode::kRefused, unknownReason(head));
  // A non-empty text means the format found in the content disagrees with the one the settings
  // name; the file is then refused before any row is read.
  const std::string mismatch = prefixMismatch(settings, floatFormatName(format));
  if (!mismatch.empty()) return fail(FailureCode::kRefused, mismatch);
  *tiffFile = format == FloatFormat::kTiff;
  return readFloatRows(file, path, format, rawWidth, rawHeight, sink, note);
}

// What an import met: clamped vertices and the range of the file's heights.
struct RowTally {
  uint64_t clamped = 0;
  // The range starts inverted, so the first value that is not NaN replaces both ends. If every
  // sample is NaN it stays inverted.
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
};

// The range of the file and the range the map can hold are both given in the file's own units, so
// they compare directly. With heightScale 1000, spacing 1 and base 0, the top is 65535 x 1000 /
// 65536 = 999.98, printed as 1000.0.
std::string clampWarning(const RowTally& total, float scale, const ImportSettings& units) {
  const std::string lowest = units.heightBase == 0 ? "0" : oneDecimal(units.heightBase);
  return "heights from " + oneDecimal(total.low) + " to " + oneDecimal(total.high) + "; the map holds " + lowest +
         " to " + oneDecimal(fileValueOf(65535, scale, units)) + " (heightScale " + shortest(scale) + "): " +
         grouped(total.clamped) +
         (total.clamped == 1 ? " vertex" : " vertices") + " clamped";
}

}  // namespace

Result<WorldFormat> worldFormatForName(const std::string& path) {
  // A name without an extension (such as "-") gets PFM, the one of them a
  // pipe can carry.
  static constexpr NamedFormat kWorldExports[] = {
      {".tif", static_cast<int>(WorldFormat::kTiff)},  {".tiff", static_cast<int>(WorldFormat::kTiff)},
      {".exr", static_cast<int>(WorldFormat::kExr)},   {".pfm", static_cast<int>(WorldFormat::kPfm)},
      {".r32", static_cast<int>(WorldFormat::kRaw32)},
  };
  const Result<int> found = formatForName(path, kWorldExports, static_cast<int>(WorldFormat::kPfm), "PFM");
  if (!found.ok()) return found.failure();
  return static_cast<WorldFormat>(found.value());
}

// NaN and both infinities fail the first test; 0, -0 and negative scales fail the second. What
// passes can be divided by in heightUnitsOfWorld.
bool hasWorldUnits(float scale) { return std::isfinite(scale) && scale > 0; }

// For example, a world height of 250 at scale 1000 gives 250 x 65536 / 1000 = 16384.
double heightUnitsOfWorld(double world, double scale) { return world * 65536.0 / scale; }

int64_t heightOfWorld(double world, float scale) {
  // std::round takes halves away from 0. A value such as -0.4 becomes -0, which is not below 0,
  // and so gives height 0 rather than -1.
  const double h = std::round(heightUnitsOfWorld(world, scale));
  // Beyond the 16-bit range only the side matters (and infinities have no
  // integer).
  if (h < 0) return -1;
  // NaN would pass both comparisons and reach the integer conversion, which is undefined for it;
  // callers have to rule it out first.
  if (h > 65535) return 65536;
  return static_cast<int64_t>(h);
}

Status importWorldHeights(TerrainMap& map, const std::string& path, Warnings* warnings,
                       const ImportSettings& settings, WorldImportOutcome* outcome) {
  // A fitted heightScale replaces the map's, whatever it was.
  if (!settings.fitHeightScale && !hasWorldUnits(map.heightScale))
    return fail(FailureCode::kRefused, noUnitsReason(map.heightScale));
  const Result<VertexRect> region = regionRect(map, settings.region);
  if (!region.ok()) return region.status();
  const VertexRect target = region.value();
  // Without resampling only what lands on the target is kept; resampling
  // needs the whole picture (the collector bounds it, holding it as doubles).
  const bool resampling = settings.resample != ResampleMode::kOff;
  // Without resampling, pixels beyond the target's width and height can land on no vertex, so the
  // crop is the target's own size.
  FloatCrop crop{target.width, target.height};
  if (resampling) {
    crop = FloatCrop{};
    // The smaller of two bounds holds: a multiple of the target's samples, and a byte limit turned
    // into a count of doubles. On a 65 x 33 grid a factor of 64 gives 2145 x 64 = 137280 samples.
    crop.maxSamples = std::min(kMaxResampleFactor * target.width * target.height, kMaxResampleBytes / sizeof(double));
  }
  Warnings fileNote;
  bool tiffFile = false;
  // A working copy: the settings keep what was asked for, while this one receives the spacing
  // found in the file.
  ImportSettings units = settings;
  Warnings unitsNote;
  GeoReference geo;
  uint32_t pictureWidth = 0, pictureHeight = 0;
  // What the picture's size and georeferencing give the units of its
  // values; told the size before any value is ruled.
  auto takeUnits = [&](uint32_t width, uint32_t height) -> Status {
    // The size is kept for the outcome, which needs it to tell whether the picture covered the
    // whole grid.
    pictureWidth = width;
    pictureHeight = height;
    // The georeferencing is read only from a TIFF, and only when a spacing was given or the whole
    // grid is the target, as a placement is reported for the whole grid alone. This relies on
    // readWorld having set tiffFile before the sink learns the shape.
    if (tiffFile && (settings.spacingGiven || settings.region.whole())) {
      Result<GeoReference> read = readGeoReference(path);
      // Georeferencing that cannot be read only matters where it is asked for.
      if (read.ok()) {
        geo = read.value();
      } else if (settings.spacingAuto) {
        return fail(FailureCode::kRefused, "cannot take the spacing from its georeferencing: " + read.failure().reason);
      }
    }
    const GeoStep step = geoStepOf(geo, width, height, target, settings.resample);
    if (settings.spacingAuto) {
      if (!tiffFile) {
        return fail(FailureCode::kRefused, "\"/spacing auto\" takes the spacing from a GeoTIFF, and this is no TIFF; "
                                           "give the spacing as a number: \"/spacing\" S");
      }
      const Result<double> taken = autoSpacing(geo, step, width, height, path);
      if (!taken.ok()) return taken.status();
      // From here the units hold a plain number, as if the spacing had been typed, so the value
      // rule and the clamp warning use the one taken from the file.
      units.spacing = taken.value();
      units.spacingAuto = false;
    } else if (settings.spacingGiven) {
      unitsNote.add(spacingMismatch(geo, step, settings.spacing, path));
    }
    return {};
  };
  RowTally total;
  // The range is taken from the file's values before the rule, in the units clampWarning prints.
  // When resampling, it therefore covers the picture's samples and not the interpolated heights.
  auto tally = [&total](const double* values, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) {
      const double world = values[x];
      if (std::isnan(world)) continue;  // no data: the vertex stays
      total.low = std::min(total.low, world);
      total.high = std::max(total.high, world);
    }
  };
  // "/nodata fill" and "/heightscale fit" need every sample before the
  // rule: the picture is held (bounded as the crop says), then delivered.
  // Any other import streams the rows from the reader to the collector.
  const bool holdPicture = settings.noData == NoDataMode::kFill || settings.fitHeightScale;
  FloatImage image;
  // Fitting writes map.heightScale before importGroundRows has run. If that import then fails,
  // this value is put back so the map keeps its scale.
  const float oldScale = map.heightScale;
  if (holdPicture) {
    // The target's size is passed along for R32 files, whose dimensions come from the caller; the
    // other formats bring their own.
    if (Status read = readWorld(path, target.width, target.height, settings, wholeFloatSink(image, crop), &fileNote,
                                &tiffFile);
        !read.ok()) {
      return read;
    }
    // The units must be settled before the fit below, which converts samples with the spacing and
    // base.
    if (Status taken = takeUnits(image.width, image.height); !taken.ok()) return taken;
    if (settings.noData == NoDataMode::kFill) {
      // The picture holds its samples either as doubles or as floats, so the fill has to run on
      // whichever buffer is in use.
      const bool wide = !image.wideSamples.empty();
      const uint64_t filled = wide ? fillNoData(image.wideSamples.data(), image.keptWidth, image.keptHeight)
                                   : fillNoData(image.samples.data(), image.keptWidth, image.keptHeight);
      if (filled > 0) {
        uint64_t left = 0;
        // After the fill, the samples that are still NaN are those it did not reach. They are
        // counted here for the note, and their vertices keep their heights.
        for (uint64_t i = 0; i < heldSamples(image); ++i) left += std::isnan(sampleAt(image, i)) ? 1 : 0;
        // When resampling, a filled sample does not stand for one vertex, so the note counts
        // samples instead.
        unitsNote.add(grouped(filled) + (resampling ? " samples" : filled == 1 ? " vertex" : " vertices") +
                                " of no data filled from the rims of their holes (inverse distance, up to " +
                                decimal(kFillDistance) + " pixels)" +
                                (left == 0 ? std::string() : "; " + grouped(left) + " farther from any data kept their heights"));
      }
    }
    if (settings.fitHeightScale) {
      // Runs after the fill, so filled samples take part. If no sample holds data, this stays at
      // minus infinity and fittedHeightScale is given that.
      double highest = -std::numeric_limits<double>::infinity();
      for (uint64_t i = 0; i < heldSamples(image); ++i) {
        const double v = sampleAt(image, i);
        // With a scale of 65536 the factor 65536 / scale is 1, so this yields the plain world
        // height, (value - base) / spacing. A value of 300 with base 100 and spacing 2 counts as
        // 100.
        if (!std::isnan(v)) highest = std::max(highest, heightUnitsOf(v, units, 65536.0));
      }
      const Result<float> fitted = fittedHeightScale(highest);
      if (!fitted.ok()) return fitted.status();
      map.heightScale = fitted.value();
    }
  }
  // Read only now, because fitting may have just replaced the map's scale; the rule below copies
  // this value.
  const double scale = map.heightScale;
  // The samples go as the file holds them; the collector applies the rule
  // (after the interpolation, when resampling), then rounds and clamps.
  auto deliverHeld = [&](const RowSink& sink, Warnings*) -> Status {
    // The collector is told the picture's full size, not the cropped one, so it works out the
    // landing and its size note as it would for a streamed file.
    PictureShape shape{image.width, image.height, 0};
    shape.wideValues = !image.wideSamples.empty();
    const Result<KeptRows> keeps = sink.begin(shape);
    if (!keeps.ok()) return keeps.status();
    const KeptRows kept = keeps.value();
    // The loop below indexes by the kept size, so a request beyond it would read samples of
    // another row or past the buffer.
    if (kept.endRow > image.keptHeight || kept.endColumn > image.keptWidth) {
      return fail(FailureCode::kRefused, "the picture was read cropped to " + decimal(image.keptWidth) + " x " +
                                             decimal(image.keptHeight) + " samples, fewer than the import keeps");
    }
    // One buffer serves all rows and is overwritten by the next one. It begins at column 0
    // whatever the first column kept, since the row's positions count from the picture's left
    // edge.
    std::vector<double> values(kept.endColumn);
    for (uint32_t y = kept.firstRow; y < kept.endRow; ++y) {
      // The stride is the kept width, not the picture's, and the product is widened to 64 bits
      // before multiplying.
      const uint64_t at = uint64_t{y} * image.keptWidth;
      for (uint32_t x = 0; x < kept.endColumn; ++x) values[x] = sampleAt(image, at + x);
      tally(values.data(), kept.endColumn);
      SampleRow sample;
      sample.values = values.data();
      sink.row(y, sample);
    }
    return {};
  };
  auto stream = [&](const RowSink& collector, Warnings*) -> Status {
    // A failure of the units is told after the file's own, as it would be
    // of a picture read first.
    Status unitsFailure;
    // Set in begin and used in row, so the tally reads just the columns the collector keeps; it
    // stays 0 if the collector refuses the shape.
    uint32_t keptColumns = 0;
    RowSink sink;
    // The order matters: the sample bound is checked first, then the units are taken, and only
    // then does the collector start, so the spacing is known before any row reaches the rule. A
    // units failure is stored and reading goes on, which lets an error in the file itself be
    // reported first.
    sink.begin = [&](const PictureShape& shape) -> Result<KeptRows> {
      if (Status fits = checkKeptSamples(crop, shape.width, shape.height); !fits.ok()) return fits.failure();
      unitsFailure = takeUnits(shape.width, shape.height);
      const Result<KeptRows> kept = collector.begin(shape);
      if (kept.ok()) keptColumns = kept.value().endColumn;
      return kept;
    };
    sink.row = [&](uint32_t y, const SampleRow& row) {
      tally(row.values, keptColumns);
      collector.row(y, row);
    };
    if (Status read = readWorld(path, target.width, target.height, settings, sink, &fileNote, &tiffFile); !read.ok())
      return read;
    return unitsFailure;
  };
  // The two lambdas have different types, so each is converted explicitly to give the conditional
  // one common type. They refer to locals of this function and must not outlive the call.
  const std::function<Status(const RowSink&, Warnings*)> deliver =
      holdPicture ? std::function<Status(const RowSink&, Warnings*)>(deliverHeld)
                  : std::function<Status(const RowSink&, Warnings*)>(stream);
  // The units are captured by reference because a streamed import learns its automatic spacing
  // only in begin, after this rule is made. The scale can be copied, as only the held path changes
  // it and that has already happened. At scale 3000, spacing 1 and base 0, a value of 1500 becomes
  // 32768.
  const ValueRule rule = [scale, &units](double* values, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) values[i] = heightUnitsOf(values[i], units, scale);
  };
  Warnings sizeNote;
  uint64_t heightsSet = 0;
  if (Status imported = importGroundRows(map, settings, true, deliver, &sizeNote, &heightsSet, rule, &total.clamped);
      !imported.ok()) {
    map.heightScale = oldScale;
    return imported;
  }
  // The caller's warnings are touched only after success, so a refused import adds none. The clamp
  // text uses the map's present scale and the settled units, which may both differ from those at
  // the start.
  if (warnings != nullptr) {
    warnings->add(sizeNote);
    warnings->add(unitsNote);
    if (total.clamped > 0) warnings->add(clampWarning(total, map.heightScale, units));
    warnings->add(fileNote);
  }
  // On a failure the outcome keeps what the caller had in it; on success it is reset first, so
  // nothing from an earlier import remains.
  if (outcome != nullptr) {
    *outcome = WorldImportOutcome{};
    outcome->heightsSet = heightsSet;
    outcome->spacingTaken = settings.spacingAuto;
    outcome->spacing = units.spacing;
    outcome->scaleFitted = settings.fitHeightScale;
    // The whole grid came from the picture: the map now lies where it lay.
    outcome->placed =
        settings.region.whole() && (resampling || (pictureWidth >= map.vertsX && pictureHeight >= map.vertsY));
    // A rotated transform cannot be expressed by an origin alone, and a geographic one is in
    // degrees, so neither gives a placement.
    if (outcome->placed && geo.hasTransform && !geo.rotated && !geo.geographic()) {
      outcome->placement.fromFile = true;
      // Vertices lie on pixel centres while the transform's origin is the outer corner of pixel
      // (0, 0), hence the half pixel. An origin of (1000, 5000) with pixels of 2 gives (1001,
      // 4999); y is reduced because rows run south.
      outcome->placement.x0 = geo.originX + geo.pixelX / 2;
      outcome->placement.y0 = geo.originY - geo.pixelY / 2;
      outcome->placement.crs = geo;
    }
  }
  return {};
}

Status exportWorldHeights(const TerrainMap& map, const std::string& path, Warnings* warnings,
                       const ImportSettings& settings) {
  if (!hasWorldUnits(map.heightScale)) return fail(FailureCode::kRefused, noUnitsReason(map.heightScale));
  // The format's result goes in unopened, so the check below reports a name without a format as
  // well as a bad region. The name that decides the format may differ from the path written to.
  const Result<ExportTarget<WorldFormat>> target = exportTarget(map, worldFormatForName(formatNameOf(path, settings)), settings);
  if (!target.ok()) return target.status();
  const WorldFormat format = target.value().format;
  const VertexRect r = target.value().rect;
  const float scale = map.heightScale;
  const GeoReference geo = exportGeoReference(map, r, settings);
  // Vertices that have no storage are at height 0.
  const bool stored = map.sectors != nullptr && sectorCount(map) != 0;
  // A TIFF is made strip by strip straight from the map, on every core.
  if (format == WorldFormat::kTiff) {
    // Rows may be asked for on several threads at once, so this callback only reads the map and
    // settings and writes nothing but its own row.
    return writeTiffRows(
        r.width, r.height,
        [&map, &r, stored, scale, &settings](uint64_t j, float* row) {
          if (!stored) {
            std::fill(row, row + r.width, fileValueOf(0, scale, settings));
            return;
          }
          // Runs are given in map columns and rows, so the region's corner is added going in and
          // subtracted coming out: in a region starting at column 100, a run at column 129 fills
          // the row from index 29. The end column is computed in 64 bits so it cannot wrap.
          forEachHomeRun(map, r.y + j, r.x, uint64_t{r.x} + r.width, [&](const CellRun& run) {
            const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
            for (int64_t i = 0; i < run.count; ++i)
              row[run.x - r.x + static_cast<uint64_t>(i)] = fileValueOf(cells[i].height, scale, settings);
          });
        },
        path, warnings, &geo);
  }
  FloatImage image;
  startFloatImage(image, r.width, r.height, FloatCrop{});
  // Every sample starts as the file value of height 0, and the runs below overwrite those that
  // have storage. Vertices without storage thus keep the right value, which is the base and not
  // necessarily 0.
  image.samples.assign(uint64_t{r.width} * r.height, fileValueOf(0, scale, settings));
  forEachRegionRun(map, r, "exporting world heights", [&](uint64_t j, const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    // Here j counts rows from the region's top, so it indexes the image directly, while run.x is
    // still a map column.
    float* out = image.samples.data() + j * r.width + (run.x - r.x);
    for (int64_t i = 0; i < run.count; ++i) out[i] = fileValueOf(cells[i].height, scale, settings);
  });
  switch (format) {
    case WorldFormat::kTiff: return writeTiff(image, path, warnings, &geo);
    case WorldFormat::kExr: return writeExr(image, path, warnings);
    case WorldFormat::kPfm: return writePfm(image, path, warnings);
    case WorldFormat::kRaw32: return writeRaw32(image, path, warnings);
  }
  return {};
}

Status setHeightScale(TerrainMap& map, const std::string& scale) {
  const char* text = scale.c_str();
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The whole text has to be one number. strtod skips leading white space by itself, so " 5" needs
  // the explicit check, while "5 " and "5x" fail because the parse stops before the end.
  const bool number = end != text && *end == '\0' && std::strchr(" \t\n\v\f\r", text[0]) == nullptr;
  const auto asFloat = static_cast<float>(value);
  // A subnormal scale is above 0, but its world heights, floats too, keep
  // too few bits to give every height back.
  if (!number || !hasWorldUnits(asFloat) || asFloat < kSmallestHeightScale) {
    // The order of the cases picks the reason. NaN comes before the comparisons, which it would
    // all fail; "-inf" is reported as not above 0 and "inf" as not finite. "1e39" is a finite
    // double that becomes infinite as a float, and "1e-50" is above 0 but becomes 0, so it falls
    // through to the last reason.
    std::string why = !number                 ? "is not a number"
                      : std::isnan(value)     ? "is not a number"
                      : value <= 0            ? "is not above 0"
                      : !std::isfinite(value) ? "is not finite"
                      : std::isinf(asFloat)   ? "is beyond the largest 32-bit float"
                                              : "is below " + shortest(kSmallestHeightScale) +
                                                  ", the smallest normal 32-bit float, below which world heights "
                                                  "cannot give every height back";
    return fail(FailureCode::kRefused, "height scale '" + scale + "' " + why +
                                           "; \"/heightscale\" takes a finite number above 0 "
                                           "(world height = height x heightScale / 65536)");
  }
  // An equal scale leaves the normals valid, so the rebuild is skipped. A map whose scale is NaN
  // compares unequal to any number and is updated. The scale is stored first because
  // rebuildNormals reads it from the map.
  if (asFloat != map.heightScale) {
    map.heightScale = asFloat;
    rebuildNormals(map);
  }
  return {};
}
