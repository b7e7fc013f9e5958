/*
 * Carries ground heights between a map and a gray bitmap. An import checks the region, opens the
 * file and hands importGroundRows a callback that reads the BMP into the sink it is given. An
 * export settles its target first, fills an image in memory from the map's vertex runs, and only
 * then writes it. The functions returning int wrap the ones returning Status.
 */
#include "terrain/ground_heightmap.h"

#include <algorithm>
#include <cstdint>

#include "image/bmp_file.h"
#include "image/rgb_image.h"
#include "map/vertex_rows.h"
#include "platform/input_file.h"
#include "terrain/covered_ground.h"
#include "terrain/picture_import.h"

namespace {

// importGround with its failure as a status.
Status readGroundBitmap(TerrainMap& map, const std::string& path, std::string* warning, const ImportSettings& settings,
                        uint64_t* heightsSet) {
  if (warning != nullptr) warning->clear();
  // Checked before the file is opened, so a bad region is reported first; the rectangle itself is
  // not used here.
  const Result<VertexRect> region = regionRect(map, settings.region);
  if (!region.ok()) return region.status();
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  return importGroundRows(
      map, settings, false, [&](const RowSink& sink, std::string*) { return readBmpRows(file, sink); }, warning,
      heightsSet);
}

}  // namespace

int importGround(TerrainMap& map, const std::string& path, std::string* err, std::string* warning,
                 const ImportSettings& settings, uint64_t* heightsSet) {
  return statusCode(readGroundBitmap(map, path, warning, settings, heightsSet), err);
}

Status writeGroundBitmap(const TerrainMap& map, const std::string& path, std::string* warning,
                         const ImportSettings& settings) {
  const Result<ExportTarget<int>> target = exportTarget(map, formatForName(path, kBmpNames, 0, "BMP"), settings);
  if (!target.ok()) return target.status();
  const VertexRect r = target.value().rect;
  RgbImage image;
  resizeImage(image, r.width, r.height);
  // Pixels of vertices that have no storage stay black.
  forEachRegionRun(map, r, "exporting ground", [&](uint64_t j, const CellRun& run) {
    // Rows may be filled at the same time without a lock, because each j writes only its own image
    // row.
    const TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
    // run.x counts from the map's edge, the image from the region's: with r.x 10, a run at 14
    // starts 12 bytes into the row.
    uint8_t* px = image.row(static_cast<uint32_t>(j)) + 3 * (run.x - r.x);
    // Only the high byte of a height is kept: 1000 becomes gray 3, which stands for 768 when
    // imported again.
    for (int64_t i = 0; i < run.count; ++i) {
      px[3 * i] = px[3 * i + 1] = px[3 * i + 2] = static_cast<uint8_t>(cells[i].height >> 8);
    }
  });
  std::string why;
  if (writeBmp(image, path, &why, warning) != 0) return fail(FailureCode::kCannotWrite, why);
  return {};
}

int exportGround(const TerrainMap& map, const std::string& path, std::string* err, std::string* warning,
                 const ImportSettings& settings) {
  return alwaysZero(writeGroundBitmap(map, path, warning, settings), err);
}
