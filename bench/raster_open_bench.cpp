// The open of a map by the GDAL driver's reading code beside what the tool
// reads of a map before its sectors: the header alone (bench/gdal_run puts
// GDAL's own open beside them). The map is a header claiming 256 x 256
// sectors; neither reads a sector file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "gdal/map_raster.h"
#include "map/map_files.h"
#include "testing/test_files.h"

namespace {

const std::string& headerPath() {
  static TempDir dir;
  static const std::string path = [] {
    TerrainMap map;
    map.heightScale = 2048;
    map.sectorsX = map.sectorsY = 256;
    std::vector<uint8_t> bytes;
    writeMapFile(&bytes, map);
    const std::string p = dir.file("m.mp");
    writeBytes(p, bytes);
    return p;
  }();
  return path;
}

void BM_HeaderAlone(benchmark::State& state) {
  const std::string& path = headerPath();
  for (auto _ : state) {
    MapSectorSource source;
    std::string err;
    if (openMapSectors(source, path, &err) != 0) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(source.header.vertsX);
  }
}
BENCHMARK(BM_HeaderAlone);

void BM_RasterOpen(benchmark::State& state) {
  const std::string& path = headerPath();
  for (auto _ : state) {
    MapRaster raster;
    std::string err;
    if (openMapRaster(raster, path, 1, &err) != 0) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(headerItems(raster).size());
  }
}
BENCHMARK(BM_RasterOpen);

}  // namespace

BENCHMARK_MAIN();
