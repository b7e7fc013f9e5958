// The normal rebuild against the straightforward kernel of reference_normals.h
// and against the floor: one read and one write of every ground layer.
//
//   rebuild_bench [--map=DIR/NAME.mp] [Google Benchmark flags]
//
// With --map the map is loaded from its files (bench/run passes the maps it
// generated); without it a 32 x 32-sector map of random heights and offsets
// is made in memory. Every figure is also given per vertex ("per_vertex").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "map/vertex_rows.h"
#include "testing/reference_normals.h"
#include "map/map_files.h"
#include "map/terrain_map.h"
#include "platform/parallel_for.h"
#include "terrain/rebuild_normals.h"

namespace {

TerrainMap gMap;

bool makeRandomMap(std::string* err) {
  if (!allocateSectors(gMap, 32, 32, err)) return false;
  gMap.heightScale = 256;
  std::mt19937 rng(12345);  // fixed seed: every run measures the same ground
  for (uint32_t y = 0; y < gMap.vertsY; ++y) {
    for (uint32_t x = 0; x < gMap.vertsX; ++x) {
      const uint32_t r = rng();
      const TerrainVertex v{static_cast<int8_t>(r & 0xFF), static_cast<int8_t>((r >> 8) & 0xFF),
                            static_cast<uint16_t>(r >> 16), 0};
      setVertex(gMap, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, v);
    }
  }
  return true;
}

void perVertex(benchmark::State& state) {
  const double vertices = static_cast<double>(gMap.vertsX) * gMap.vertsY;
  state.counters["per_vertex"] = benchmark::Counter(vertices * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Reference(benchmark::State& state) {
  for (auto _ : state) {
    reference::rebuildNormals(gMap);
    benchmark::ClobberMemory();
  }
  perVertex(state);
}

void BM_Rebuild(benchmark::State& state, NormalKernel kernel, unsigned threads) {
  for (auto _ : state) {
    rebuildNormalsWith(gMap, threads, kernel);
    benchmark::ClobberMemory();
  }
  perVertex(state);
}

// The floor: every ground layer copied once, by `threads` threads, into a
// buffer whose pages are already in place.
void BM_Floor(benchmark::State& state, unsigned threads) {
  const uint64_t blocks = sectorCount(gMap);
  std::vector<TerrainVertex> copy(blocks * kLayerCells);
  std::memset(copy.data(), 1, copy.size() * sizeof(TerrainVertex));
  for (auto _ : state) {
    parallelFor(blocks, 64, threads, [&](uint64_t begin, uint64_t end) {
      for (uint64_t b = begin; b < end; ++b)
        std::memcpy(&copy[b * kLayerCells], gMap.sectors[b].groundLayer, sizeof gMap.sectors[b].groundLayer);
    });
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  perVertex(state);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mapPath;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--map=", 6) == 0) {
      mapPath = argv[i] + 6;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::string err;
  if (!(mapPath.empty() ? makeRandomMap(&err) : loadMap(gMap, mapPath, &err) == 0)) {
    std::fprintf(stderr, "rebuild_bench: %s\n", err.c_str());
    return 1;
  }
  const unsigned all = defaultThreadCount();
  // The reference is slow and steady: one pass per repetition is enough.
  benchmark::RegisterBenchmark("reference", BM_Reference)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("portable/threads:1", BM_Rebuild, NormalKernel::kPortable, 1u)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("avx2/threads:1", BM_Rebuild, NormalKernel::kAvx2, 1u)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fastest/threads:1", BM_Rebuild, NormalKernel::kFastest, 1u)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("fastest/threads:" + std::to_string(all)).c_str(), BM_Rebuild,
                               NormalKernel::kFastest, all)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("floor/threads:1", BM_Floor, 1u)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("floor/threads:" + std::to_string(all)).c_str(), BM_Floor, all)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
