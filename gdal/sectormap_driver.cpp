// The GDAL driver "SectorMap": a map opened read-only as a raster, through
// the tool's own loader (gdal/map_raster.h). Built as the plugin
// gdal_SectorMap.so; GDAL finds it in its plugin directory or under
// GDAL_DRIVER_PATH and calls GDALRegister_SectorMap.

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include "gdal/map_raster.h"
#include "platform/byte_cursor.h"

namespace {

constexpr const char* kDriverName = "SectorMap";
// The subdataset of the water ids: this prefix, then the header path.
constexpr const char* kWaterIdsPrefix = "SECTORMAP_WATERIDS:";
// Where the "/info" summary is told: reading it reads the whole map.
constexpr const char* kSummaryDomain = "SECTORMAP_SUMMARY";

void reportWarnings(const std::string& what, const Warnings& warnings) {
  for (const std::string& line : warnings.lines())
    CPLError(CE_Warning, CPLE_AppDefined, "sectormap: warning: %s: %s", what.c_str(), line.c_str());
}

class SectorMapDataset;

// A band of the vertex raster or of the tile raster; its blocks are
// sectors.
class SectorMapBand final : public GDALRasterBand {
 public:
  SectorMapBand(SectorMapDataset* dataset, int band, bool tiles);

  CPLErr IReadBlock(int blockX, int blockY, void* data) override;
  CPLErr IRasterIO(GDALRWFlag rw, int xOff, int yOff, int xSize, int ySize, void* data, int bufXSize, int bufYSize,
                   GDALDataType bufType, GSpacing pixelSpace, GSpacing lineSpace,
                   GDALRasterIOExtraArg* extra) override;
  double GetNoDataValue(int* success) override;

 private:
  // Reads at once the sector files of the blocks of this window not yet at hand.
  bool readAhead(int xOff, int yOff, int xSize, int ySize);

  bool tiles_;
  // While GDAL resamples a window too large to read ahead whole: its
  // columns, and the row of blocks last read ahead.
  int aheadXOff_ = 0, aheadXSize_ = 0, aheadRow_ = -1;
};

// Open fills one of these from the header alone; sector files are read later, when a band asks for
// pixels. The dataset holds the MapRaster, and its bands reach it through poDS, so a sector read
// for one band can serve the next. A plain path gives the three vertex bands, a path behind
// kWaterIdsPrefix the single water id band. The summary metadata takes another way: it loads the
// whole map on first request.
class SectorMapDataset final : public GDALDataset {
 public:
  static int Identify(GDALOpenInfo* info);
  static GDALDataset* Open(GDALOpenInfo* info);

  CPLErr GetGeoTransform(double* transform) override;
  char** GetMetadataDomainList() override;
  char** GetMetadata(const char* domain) override;
  const char* GetMetadataItem(const char* name, const char* domain) override;

  MapRaster raster;
  // Set in Open before the bands are made; it also decides the pixel size in GetGeoTransform.
  bool tiles = false;
  // The header file's path with kWaterIdsPrefix cut off, as loading and the messages need it; the
  // dataset's description keeps the prefix.
  std::string path;

  // Reports a failed read of the map and returns CE_Failure.
  CPLErr readFailed(int code, const std::string& why) const {
    CPLError(CE_Failure, CPLE_FileIO, "sectormap: cannot read map %s (code %d): %s", path.c_str(), code, why.c_str());
    return CE_Failure;
  }

 private:
  // Set before the summary is loaded, not after, so a load that fails is not repeated, nor its
  // error, at each later request on this dataset.
  bool summaryTried_ = false;
};

// The type and block size set here must match what readTileBlock and readVertexBlock write,
// because IReadBlock hands them GDAL's block buffer as it is: 16 x 16 ids of 2 bytes, or 32 x 32
// pixels of 2 or 4 bytes.
SectorMapBand::SectorMapBand(SectorMapDataset* dataset, int band, bool tiles) : tiles_(tiles) {
  poDS = dataset;
  nBand = band;
  if (tiles) {
    eDataType = GDT_UInt16;
    nBlockXSize = nBlockYSize = kTileBlock;
    SetDescription("water id");
  } else {
    // GDAL counts bands from 1, and so do the values of VertexBand, so the number casts straight
    // to the enumerator.
    const auto which = static_cast<VertexBand>(band);
    eDataType = which == VertexBand::kHeight16 ? GDT_UInt16 : GDT_Float32;
    nBlockXSize = nBlockYSize = kVertexBlock;
    SetDescription(which == VertexBand::kWorldHeight ? "ground world height"
                   : which == VertexBand::kHeight16  ? "ground height (16-bit)"
                                                     : "water surface world height");
  }
}

// The two height bands have no no-data value: they return 0 with `success` FALSE, and that 0 is
// not to be taken as a marker. A caller may pass a null `success`.
double SectorMapBand::GetNoDataValue(int* success) {
  const bool has = tiles_ || static_cast<VertexBand>(nBand) == VertexBand::kWaterSurface;
  if (success != nullptr) *success = has ? TRUE : FALSE;
  if (!has) return 0;
  return tiles_ ? kNoWaterId : static_cast<double>(waterSurfaceNoData());
}

CPLErr SectorMapBand::IReadBlock(int blockX, int blockY, void* data) {
  auto* dataset = static_cast<SectorMapDataset*>(poDS);
  if (aheadXSize_ > 0 && blockY != aheadRow_) {
    // GDAL takes the blocks of a resampled window row by row: each row's
    // sector files are read together as it begins.
    const int side = tiles_ ? kTileBlock : kVertexBlock;
    // Noted before the read, so the other blocks of this row skip the read-ahead. The height of 1
    // passed below keeps the window within this one row of blocks.
    aheadRow_ = blockY;
    if (!readAhead(aheadXOff_, blockY * side, aheadXSize_, 1)) return CE_Failure;
  }
  std::string why;
  Warnings warning;
  const int code = tiles_ ? readTileBlock(dataset->raster, static_cast<uint32_t>(blockX), static_cast<uint32_t>(blockY),
                                          static_cast<uint16_t*>(data), &why, &warning)
                          : readVertexBlock(dataset->raster, static_cast<VertexBand>(nBand), static_cast<uint32_t>(blockX),
                                            static_cast<uint32_t>(blockY), data, &why, &warning);
  // Warnings go out before the status is looked at: they are told for a failed read too, and the
  // failure stays the last error GDAL holds.
  reportWarnings("reading " + dataset->path, warning);
  return code == 0 ? CE_None : dataset->readFailed(code, why);
}

// Turns the pixel window into block indices, gathers the sectors those blocks need and reads them
// in one call. True means the caller may go on, not that the sectors are at hand: an empty window,
// a map without sectors and a window over the capacity all return true with nothing read. On false
// the error has already been reported.
bool SectorMapBand::readAhead(int xOff, int yOff, int xSize, int ySize) {
  auto* dataset = static_cast<SectorMapDataset*>(poDS);
  const MapRaster& raster = dataset->raster;
  if (sectorCount(raster.source.header) == 0 || xSize <= 0 || ySize <= 0) return true;
  const int side = tiles_ ? kTileBlock : kVertexBlock;
  // The last block comes from the last pixel inside the window, hence the - 1: with blocks of 32,
  // columns 40 to 89 give blocks 1 to 2, and a window ending at column 63 does not touch block 2.
  const int bx0 = xOff / side, bx1 = (xOff + xSize - 1) / side;
  const int by0 = yOff / side, by1 = (yOff + ySize - 1) / side;
  std::vector<uint64_t> sectors;
  std::set<uint64_t> seen;
  for (int by = by0; by <= by1; ++by) {
    for (int bx = bx0; bx <= bx1; ++bx) {
      // A tile block is one sector, numbered row by row: in a map 3 sectors wide, block (2, 1) is
      // sector 1 x 3 + 2 = 5. A vertex block can need several, and neighbours share some: blocks 1
      // and 2 of the top row both need sector 1, so `seen` keeps each once and the count compared
      // with the capacity is true.
      const std::vector<uint64_t> of =
          tiles_ ? std::vector<uint64_t>{uint64_t(by) * raster.source.header.sectorsX + uint64_t(bx)}
                 : sectorsOfVertexBlock(raster, static_cast<uint32_t>(bx), static_cast<uint32_t>(by));
      for (uint64_t s : of)
        if (seen.insert(s).second) sectors.push_back(s);
    }
  }
  // More than can be kept is left to the blocks themselves, a row at a
  // time (IReadBlock).
  if (sectors.size() > raster.capacity) return true;
  std::string why;
  Warnings warning;
  const int code = readSectors(dataset->raster, sectors, &why, &warning);
  reportWarnings("reading " + dataset->path, warning);
  if (code != 0) dataset->readFailed(code, why);
  return code == 0;
}

// Takes one of two ways. A buffer of another size than the window means resampling, which is left
// to GDAL and comes back through IReadBlock; equal sizes are copied here block by block. A failure
// part way leaves the rows already copied in the caller's buffer.
CPLErr SectorMapBand::IRasterIO(GDALRWFlag rw, int xOff, int yOff, int xSize, int ySize, void* data, int bufXSize,
                                int bufYSize, GDALDataType bufType, GSpacing pixelSpace, GSpacing lineSpace,
                                GDALRasterIOExtraArg* extra) {
  if (rw != GF_Read) {
    CPLError(CE_Failure, CPLE_NoWriteAccess, "sectormap: the SectorMap driver reads maps; sectormap writes them");
    return CE_Failure;
  }
  const int side = tiles_ ? kTileBlock : kVertexBlock;
  if (bufXSize != xSize || bufYSize != ySize) {
    if (!readAhead(xOff, yOff, xSize, ySize)) return CE_Failure;
    // From here until aheadXSize_ is 0 again, IReadBlock reads ahead for these columns. The row of
    // -1 matches no block, so the first block asked for starts a read-ahead.
    aheadXOff_ = xOff;
    aheadXSize_ = xSize;
    aheadRow_ = -1;
    const CPLErr read = GDALRasterBand::IRasterIO(rw, xOff, yOff, xSize, ySize, data, bufXSize, bufYSize, bufType,
                                                  pixelSpace, lineSpace, extra);
    // Cleared whether the read succeeded or not; otherwise a later single block read would still
    // fetch sectors for this window's columns.
    aheadXSize_ = 0;
    return read;
  }
  // A row of blocks at a time: its sector files are read together, and
  // no more of them are kept than a few rows. The blocks go straight into
  // the caller's buffer: each is made from its sectors at once, so GDAL's
  // block cache would only copy them again.
  auto* dataset = static_cast<SectorMapDataset*>(poDS);
  const int typeBytes = GDALGetDataTypeSizeBytes(eDataType);
  // Room for the wider pixel type, so it serves both: 32 x 32 x 4 = 4096 bytes for a vertex block,
  // of which 16-bit heights use half.
  std::vector<GByte> block(static_cast<size_t>(side) * side * sizeof(float));
  // Each pass ends at a block edge or at the window's end: with blocks of 32, rows 40 to 89 are
  // done as 40 to 63, then 64 to 89.
  for (int y = yOff; y < yOff + ySize;) {
    const int by = y / side;
    const int end = std::min((by + 1) * side, yOff + ySize);
    if (!readAhead(xOff, y, xSize, end - y)) return CE_Failure;
    for (int bx = xOff / side; bx * side < xOff + xSize; ++bx) {
      std::string why;
      Warnings warning;
      const int code =
          tiles_ ? readTileBlock(dataset->raster, static_cast<uint32_t>(bx), static_cast<uint32_t>(by),
                                 reinterpret_cast<uint16_t*>(block.data()), &why, &warning)
                 : readVertexBlock(dataset->raster, static_cast<VertexBand>(nBand), static_cast<uint32_t>(bx),
                                   static_cast<uint32_t>(by), block.data(), &why, &warning);
      reportWarnings("reading " + dataset->path, warning);
      if (code != 0) return dataset->readFailed(code, why);
      // The part of this block inside the window: for columns 40 to 89, block 1 gives 40 to 63 (24
      // pixels) and block 2 gives 64 to 89 (26 pixels).
      const int x0 = std::max(xOff, bx * side), x1 = std::min(xOff + xSize, (bx + 1) * side);
      for (int row = y; row < end; ++row) {
        // Offsets in the block count from its own corner, those in the buffer from the window's.
        // Pixel (40, 40) lies in block (1, 1) at 8 x 32 + 8 = 264 pixels, byte 1056 of a Float32
        // block, and goes to the start of the buffer. The caller's spacings are already in bytes.
        const GByte* from = block.data() + (static_cast<size_t>(row - by * side) * side + (x0 - bx * side)) * typeBytes;
        GByte* to = static_cast<GByte*>(data) + (row - yOff) * lineSpace + (x0 - xOff) * pixelSpace;
        GDALCopyWords64(from, eDataType, typeBytes, to, bufType, static_cast<int>(pixelSpace), x1 - x0);
      }
    }
    y = end;
  }
  return CE_None;
}

// The prefix is tested first because a prefixed name is no file name, so there are no header bytes
// to go by. It is accepted on the prefix alone; whether a map lies behind it shows when Open loads
// it.
int SectorMapDataset::Identify(GDALOpenInfo* info) {
  if (STARTS_WITH_CI(info->pszFilename, kWaterIdsPrefix)) return TRUE;
  // By the header's magic, whatever the name.
  return info->nHeaderBytes >= 4 && ByteReader(info->pabyHeader).le32() == mapMagic ? TRUE : FALSE;
}

// A null return without an error tells GDAL to try its other drivers; once Identify has accepted
// the name, each refusal reports its reason.
GDALDataset* SectorMapDataset::Open(GDALOpenInfo* info) {
  if (Identify(info) == FALSE) return nullptr;
  const bool tiles = STARTS_WITH_CI(info->pszFilename, kWaterIdsPrefix);
  const std::string path = tiles ? info->pszFilename + std::strlen(kWaterIdsPrefix) : info->pszFilename;
  if (info->eAccess == GA_Update) {
    CPLError(CE_Failure, CPLE_NotSupported,
             "sectormap: cannot open map %s for update: the SectorMap driver reads maps; sectormap writes them",
             path.c_str());
    return nullptr;
  }
  const char* spacingText = CSLFetchNameValueDef(info->papszOpenOptions, "SPACING", "1");
  char* end = nullptr;
  const double spacing = CPLStrtod(spacingText, &end);
  // The three tests refuse text with no number at its start, a number with something after it such
  // as "30m", and numbers such as 0, -1 or NaN. CPLStrtod takes a decimal point whatever the
  // locale.
  if (end == spacingText || *end != '\0' || !isGridSpacing(spacing)) {
    CPLError(CE_Failure, CPLE_IllegalArg,
             "sectormap: cannot open map %s: SPACING '%s' is no grid spacing; a finite number above 0 is", path.c_str(),
             spacingText);
    return nullptr;
  }
  // Owned here until the release at the end, so the early returns below free the dataset and its
  // bands.
  auto dataset = std::make_unique<SectorMapDataset>();
  dataset->path = path;
  dataset->tiles = tiles;
  std::string why;
  Warnings warning;
  const int code = openMapRaster(dataset->raster, path, spacing, &why, &warning);
  reportWarnings("loading " + path, warning);
  if (code != 0) {
    CPLError(CE_Failure, CPLE_OpenFailed, "sectormap: cannot load map %s (code %d): %s", path.c_str(), code,
             why.c_str());
    return nullptr;
  }
  const MapRaster& raster = dataset->raster;
  if (tiles) {
    // Without sectors this raster would be 0 pixels wide or high. The vertex raster of such a map
    // still opens, but does not offer the subdataset.
    if (tileColumns(raster) == 0 || tileRows(raster) == 0) {
      CPLError(CE_Failure, CPLE_OpenFailed, "sectormap: cannot open the water ids of map %s: it has no sectors",
               path.c_str());
      return nullptr;
    }
    dataset->nRasterXSize = static_cast<int>(tileColumns(raster));
    dataset->nRasterYSize = static_cast<int>(tileRows(raster));
    dataset->SetBand(1, new SectorMapBand(dataset.get(), 1, true));
  } else {
    dataset->nRasterXSize = static_cast<int>(vertexColumns(raster));
    dataset->nRasterYSize = static_cast<int>(vertexRows(raster));
    for (int band = 1; band <= kVertexBands; ++band) dataset->SetBand(band, new SectorMapBand(dataset.get(), band, false));
    if (tileColumns(raster) > 0 && tileRows(raster) > 0) {
      // The name is one that Open accepts: a program passes it back to GDAL to get the water ids.
      dataset->GDALDataset::SetMetadataItem("SUBDATASET_1_NAME", (kWaterIdsPrefix + path).c_str(), "SUBDATASETS");
      dataset->GDALDataset::SetMetadataItem("SUBDATASET_1_DESC", "water id of each tile (2 x 2 vertices)",
                                            "SUBDATASETS");
    }
  }
  for (const auto& [name, value] : headerItems(raster)) dataset->GDALDataset::SetMetadataItem(name.c_str(), value.c_str());
  // The name as given, prefix included, so that opening the description again gives the same
  // raster.
  dataset->SetDescription(info->pszFilename);
  return dataset.release();
}

CPLErr SectorMapDataset::GetGeoTransform(double* transform) {
  // North up as "/elw" places the map: its south-west corner at (0, 0),
  // its north edge at the grid's height, rows going south.
  const double pixel = tiles ? 2 * raster.spacing : raster.spacing;
  const double north = static_cast<double>(raster.source.header.vertsY) * raster.spacing;
  // In GDAL's order: west edge, pixel width, 0, north edge, 0, negative pixel height. With 65
  // vertex rows and a spacing of 30 the north edge is at 1950, and the vertex raster's 65 rows of
  // 30 come down to 0.
  const double t[6] = {0, pixel, 0, north, 0, -pixel};
  std::copy(t, t + 6, transform);
  return CE_None;
}

char** SectorMapDataset::GetMetadataDomainList() {
  // TRUE has GDAL list the domain just when GetMetadata returns something for it, so the first
  // listing loads the whole map, and after a failed load the domain is left out.
  return BuildMetadataDomainList(GDALDataset::GetMetadataDomainList(), TRUE, kSummaryDomain, nullptr);
}

// The first request for the summary domain loads it and stores the items in the base class, which
// answers this and later requests. A failed load is reported and leaves the domain without items.
// A null `domain` is GDAL's default one and loads nothing.
char** SectorMapDataset::GetMetadata(const char* domain) {
  if (domain != nullptr && EQUAL(domain, kSummaryDomain) && !summaryTried_) {
    summaryTried_ = true;
    std::vector<std::pair<std::string, std::string>> items;
    std::string why;
    Warnings warning;
    const int code = summaryItems(raster, &items, &why, &warning);
    reportWarnings("loading " + path, warning);
    if (code != 0) {
      readFailed(code, why);
    } else {
      for (const auto& [name, value] : items) GDALDataset::SetMetadataItem(name.c_str(), value.c_str(), kSummaryDomain);
    }
  }
  return GDALDataset::GetMetadata(domain);
}

const char* SectorMapDataset::GetMetadataItem(const char* name, const char* domain) {
  // Called for its loading alone; the item is then looked up among those it stored.
  if (domain != nullptr && EQUAL(domain, kSummaryDomain)) GetMetadata(domain);
  return GDALDataset::GetMetadataItem(name, domain);
}

}  // namespace

// GDAL builds this function's name from the plugin's file name, so the two must change together,
// and extern "C" keeps the symbol plain.
extern "C" void GDALRegister_SectorMap() {
  if (!GDAL_CHECK_VERSION(kDriverName)) return;
  // A second call leaves the driver already registered in place.
  if (GDALGetDriverByName(kDriverName) != nullptr) return;
  auto* driver = new GDALDriver();
  driver->SetDescription(kDriverName);
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "sectormap terrain map (read-only)");
  driver->SetMetadataItem(GDAL_DMD_EXTENSION, "mp");
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "NO");
  driver->SetMetadataItem(GDAL_DMD_SUBDATASETS, "YES");
  driver->SetMetadataItem(GDAL_DMD_OPENOPTIONLIST,
                          "<OpenOptionList>"
                          "<Option name='SPACING' type='float' default='1' description='grid spacing in world units: "
                          "the pixel size, and the unit of the heights'/>"
                          "</OpenOptionList>");
  // No create function is set, which with the refusals in Open and IRasterIO keeps the driver
  // read-only.
  driver->pfnIdentify = SectorMapDataset::Identify;
  driver->pfnOpen = SectorMapDataset::Open;
  // From here the driver manager owns the driver.
  GetGDALDriverManager()->RegisterDriver(driver);
}
