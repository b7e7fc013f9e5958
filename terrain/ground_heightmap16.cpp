/*
 * Carries ground heights at full 16-bit precision between a terrain map and PGM, PNG or RAW16
 * files. Reading settles the region and the format first, refuses what it cannot use, and only
 * then streams rows into the import, noting the sample range on the way. Writing picks the format
 * by name, gathers the region into one image in memory and hands it to that format's writer.
 */
#include "terrain/ground_heightmap16.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "image/gray16_image.h"
#include "image/pgm_file.h"
#include "image/png_writer.h"
#include "image/raw16_file.h"
#include "map/vertex_rows.h"
#include "image/image_format.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "terrain/covered_ground.h"
#include "terrain/picture_import.h"

namespace {

// The names "/el16" writes; a name without an extension gets PGM.
constexpr NamedFormat kHeightExports[] = {
    {".pgm", static_cast<int>(HeightFormat::kPgm)},
    {".png", static_cast<int>(HeightFormat::kPng)},
    {".r16", static_cast<int>(HeightFormat::kRaw16)},
    {".raw", static_cast<int>(HeightFormat::kRaw16)},
};

}  // namespace

Result<HeightFormat> heightFormatForName(const std::string& path) {
  // The table and the fallback are plain ints because formatForName answers with an int; the cast
  // below turns it back.
  const Result<int> found = formatForName(path, kHeightExports, static_cast<int>(HeightFormat::kPgm), "PGM");
  if (!found.ok()) return found.failure();
  return static_cast<HeightFormat>(found.value());
}

Status readGround16(TerrainMap& map, const std::string& path, Warnings* warnings, const ImportSettings& settings,
                    uint64_t* heightsSet) {
  const Result<VertexRect> region = regionRect(map, settings.region);
  if (!region.ok()) return region.status();
  const VertexRect target = region.value();
  InputFile file;
  const Result<ImageFormat> opened = openPicture(file, path, formatNameOf(path, settings));
  if (!opened.ok()) return opened.status();
  const ImageFormat format = opened.value();
  if (format == ImageFormat::kPng || format == ImageFormat::kPgm) {
    // Any text returned here refuses the file before a single row is read, so the map is not
    // touched.
    const std::string mismatch = prefixMismatch(settings, format == ImageFormat::kPng ? "PNG" : "PGM");
    if (!mismatch.empty()) return fail(FailureCode::kRefused, mismatch);
  }
  // A BMP is recognised but refused too; the first bytes are read only to word the reason, and a
  // failure of that read is reported instead.
  if (format == ImageFormat::kUnknown || format == ImageFormat::kBmp) {
    uint8_t head[kFormatProbeBytes];
    const Result<uint64_t> n = file.readInto(head, sizeof head);
    return fail(FailureCode::kRefused,
                !n.ok() ? "cannot read: " + n.failure().reason : unknownHeightFormatReason(head, n.value()));
  }
  // RAW16 carries no size: it is the target's, the region's or the grid's.
  // Heights only: offsets, water and tiles stay as they are. Samples of
  // 8 bits or fewer give heights in steps of 256 or more: likely not meant.
  uint32_t sampleMax = 0;
  const Status read = importGroundRows(
      map, settings, true,
      [&](const RowSink& sink, Warnings* note) {
        RowSink told = sink;
        // Notes the largest sample value for the warning below; 0 afterwards means no picture was
        // begun.
        told.begin = [&](const PictureShape& shape) {
          sampleMax = shape.sampleMax;
          return sink.begin(shape);
        };
        return readPictureRows(file, format, target.width, target.height, told, note);
      },
      warnings, heightsSet);
  // A maximum of 15 gives 4 bits and steps of 65535 / 15 = 4369. For 255 the step is 256, not
  // 65535 / 255 = 257, as 8-bit samples become heights by a factor of 256.
  if (read.ok() && sampleMax != 0 && sampleMax <= 255) {
    const unsigned bits = static_cast<unsigned>(std::bit_width(sampleMax));
    warn(warnings, "the image holds " + std::to_string(bits) + "-bit samples (at most " +
                         std::to_string(sampleMax) + "), so the heights come in steps of " +
                         std::to_string(sampleMax == 255 ? 256 : 65535 / sampleMax) +
                         " (terraces); for exact heights give a 16-bit image (ImageMagick: -depth 16)");
  }
  return read;
}

Status writeGround16(const TerrainMap& map, const std::string& path, Warnings* warnings,
                     const ImportSettings& settings) {
  // An extension that is refused ends here, before any image is built or file made.
  const Result<ExportTarget<HeightFormat>> target = exportTarget(map, heightFormatForName(formatNameOf(path, settings)), settings);
  if (!target.ok()) return target.status();
  const VertexRect r = target.value().rect;
  Gray16Image image;
  image.width = r.width;
  image.height = r.height;
  image.samples.assign(uint64_t{r.width} * r.height, 0);
  // Samples of vertices that have no storage stay 0.
  forEachRegionRun(map, r, "exporting ground", [&](uint64_t j, const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    // In a region 10 wide from x 32, a run at x 35 of row 2 starts at sample 2 * 10 + 3 = 23.
    uint16_t* out = image.samples.data() + j * r.width + (run.x - r.x);
    for (int64_t i = 0; i < run.count; ++i) out[i] = cells[i].height;
  });
  switch (target.value().format) {
    case HeightFormat::kPng: return writePng(image, path, warnings);
    case HeightFormat::kRaw16: return writeRaw16(image, path, warnings);
    case HeightFormat::kPgm: return writePgm(image, path, warnings);
  }
  // Reached only by a value that is none of the three enumerators; a new format needs its own case
  // above.
  return {};
}
