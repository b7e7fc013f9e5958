/*
 * Carries ground heights between a terrain map and 8-bit BMP pictures. On the way in, rows stream
 * from the file through a wrapped sink that counts pixels that are not gray, then on to the
 * import's own sink; on the way out, a whole image is built in memory before it is saved. The
 * int-returning functions only translate the Status of the other two.
 */
#include "terrain/ground_heightmap.h"

#include <algorithm>
#include <cstdint>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/vertex_rows.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "terrain/covered_ground.h"
#include "terrain/picture_import.h"

Status readGroundBitmap(TerrainMap& map, const std::string& path, Warnings* warnings, const ImportSettings& settings,
                        uint64_t* heightsSet) {
  // Only a failure matters here: a region that does not fit is reported before the file is opened.
  const Result<VertexRect> region = regionRect(map, settings.region);
  if (!region.ok()) return region.status();
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  // Pixels that are not gray are averaged: worth telling, since a colour
  // picture given here was likely meant otherwise.
  uint64_t coloured = 0;
  // Columns of a row the import keeps; it stays 0 until begin accepts the picture, so ignored
  // pixels are not counted.
  uint32_t columns = 0;
  // The first coloured pixel in the file's order of blue, green, red, hence the reversed indices
  // in the message.
  uint8_t example[3] = {0, 0, 0};
  const Status read = importGroundRows(
      map, settings, false,
      [&](const RowSink& sink, Warnings*) {
        // The replaced callbacks refer to the original sink and to the counters above by
        // reference, so they must not outlive this call.
        RowSink counted = sink;
        counted.begin = [&](const PictureShape& shape) {
          Result<KeptRows> kept = sink.begin(shape);
          if (kept.ok()) columns = kept.value().endColumn;
          return kept;
        };
        counted.row = [&](uint32_t y, const SampleRow& row) {
          for (uint32_t x = 0; x < columns && row.bgr != nullptr; ++x) {
            const uint8_t* bgr = row.bgr + uint64_t{x} * 3;
            if (bgr[0] == bgr[1] && bgr[1] == bgr[2]) continue;
            if (coloured++ == 0) std::copy(bgr, bgr + 3, example);
          }
          sink.row(y, row);
        };
        return readBmpRows(file, counted);
      },
      warnings, heightsSet);
  // A refused picture gives its failure alone, without this warning.
  if (read.ok() && coloured > 0) {
    warn(warnings, grouped(coloured) + (coloured == 1 ? " pixel is" : " pixels are") +
                         " not gray (such as rgb(" + std::to_string(example[2]) + "," + std::to_string(example[1]) +
                         "," + std::to_string(example[0]) +
                         ")): each became the gray (red + green + blue) / 3; convert the picture to gray first if "
                         "that was not meant");
  }
  return read;
}

int importGround(TerrainMap& map, const std::string& path, std::string* err, Warnings* warnings,
                 const ImportSettings& settings, uint64_t* heightsSet) {
  return statusCode(readGroundBitmap(map, path, warnings, settings, heightsSet), err);
}

Status writeGroundBitmap(const TerrainMap& map, const std::string& path, Warnings* warnings,
                         const ImportSettings& settings) {
  const Result<ExportTarget<int>> target = exportTarget(map, formatForName(formatNameOf(path, settings), kBmpNames, 0, "BMP"), settings);
  if (!target.ok()) return target.status();
  const VertexRect r = target.value().rect;
  RgbImage image;
  resizeImage(image, r.width, r.height);
  // Pixels of vertices that have no storage stay black.
  forEachRegionRun(map, r, "exporting ground", [&](uint64_t j, const CellRun& run) {
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    // The image starts at the region's left edge: a run at x 40 in a region from x 32 begins at
    // byte 24.
    uint8_t* px = image.row(static_cast<uint32_t>(j)) + 3 * (run.x - r.x);
    for (int64_t i = 0; i < run.count; ++i) {
      // Only the high byte fits: 4863 (0x12FF) is written as 18 and would import as 4608.
      px[3 * i] = px[3 * i + 1] = px[3 * i + 2] = static_cast<uint8_t>(cells[i].height >> 8);
    }
  });
  return writeBmpFile(image, path, warnings);
}

int exportGround(const TerrainMap& map, const std::string& path, std::string* err, Warnings* warnings,
                 const ImportSettings& settings) {
  const Status written = writeGroundBitmap(map, path, warnings, settings);
  // On success `err` is left untouched, so a caller that tests it must clear it first.
  if (!written.ok() && err != nullptr) *err = written.reason();
  return 0;
}
