// Rebuild of every ground normal on a 32 x 32-sector map (1025 x 1025
// vertices) of random heights and offsets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "map/terrain_map.h"
#include "terrain/rebuild_normals.h"

namespace {

void BM_RebuildNormals(benchmark::State& state) {
  TerrainMap map;
  std::string err;
  if (!allocateSectors(map, 32, 32, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  map.heightScale = 256;
  std::mt19937 rng(12345);  // fixed seed: every run measures the same ground
  for (uint32_t y = 0; y < map.vertsY; ++y) {
    for (uint32_t x = 0; x < map.vertsX; ++x) {
      const uint32_t r = rng();
      const TerrainVertex v{static_cast<int8_t>(r & 0xFF), static_cast<int8_t>((r >> 8) & 0xFF),
                            static_cast<uint16_t>(r >> 16), 0};
      setVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
    }
  }
  const double vertices = static_cast<double>(map.vertsX) * map.vertsY;
  for (auto _ : state) {
    rebuildNormals(map);
    benchmark::DoNotOptimize(map.sectors);
    benchmark::ClobberMemory();
  }
  // Seconds per vertex (shown with an SI prefix, "n" for nanoseconds).
  state.counters["per_vertex"] =
      benchmark::Counter(vertices * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  freeMap(map);
}
BENCHMARK(BM_RebuildNormals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
