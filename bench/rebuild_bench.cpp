// The normal rebuild against the straightforward kernel of reference_normals.h
// and against the floor: one read and one write of every ground layer.
//
//   rebuild_bench [--map=DIR/NAME.mp] [Google Benchmark flags]
//
// With --map the map is loaded from its files (bench/run passes the maps it
// generated); without it a 32 x 32-sector map of random heights and offsets
// is made in memory. Every figure is also given per vertex ("per_vertex").
//
// The kernel's floor is its divider: per eight vertices it takes 27
// quotients (three for each of eight triangles and for the mean) and 9 square
// roots of eight floats, which no rearranging removes. "divider_floor" times
// that many independent vdivps and vsqrtps on this processor, and every
// figure is also given over that floor ("x_floor").
#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

// The divider's floor in nanoseconds per vertex; 0 where it is not measured.
double gFloorPerVertex = 0;

#if defined(__x86_64__)
// 27 vdivps and 9 vsqrtps of eight floats, independent of each other (each
// writes a register nothing reads), on operands like the kernel's.
__attribute__((target("avx"))) void dividerRound(__m256 a, __m256 b, uint64_t rounds) {
  for (uint64_t i = 0; i < rounds; ++i) {
    __m256 o1, o2, o3, o4;
    asm volatile(
        ".rept 9\n\t"
        "vdivps %[b], %[a], %[o1]\n\t"
        "vdivps %[b], %[a], %[o2]\n\t"
        "vdivps %[b], %[a], %[o3]\n\t"
        "vsqrtps %[b], %[o4]\n\t"
        ".endr"
        : [o1] "=&x"(o1), [o2] "=&x"(o2), [o3] "=&x"(o3), [o4] "=&x"(o4)
        : [a] "x"(a), [b] "x"(b));
  }
}

__attribute__((target("avx"))) void runDivider(uint64_t rounds) {
  // Cross-product components over lengths, as in the triangles.
  const __m256 a = _mm256_setr_ps(0.71f, -1.37f, 0.052f, 1.9f, -0.33f, 0.98f, -1.61f, 0.27f);
  const __m256 b = _mm256_setr_ps(1.13f, 2.71f, 0.61f, 1.77f, 0.93f, 2.08f, 1.41f, 0.87f);
  dividerRound(a, b, rounds);
}

bool dividerMeasurable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#else
void runDivider(uint64_t) {}
bool dividerMeasurable() { return false; }
#endif

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The floor per vertex: the best of a few short runs, one round per eight
// vertices.
double measureFloor() {
  if (!dividerMeasurable()) return 0;
  constexpr uint64_t kRounds = 200000;
  runDivider(kRounds / 10);  // the clock up to speed
  double best = 1e9;
  for (int i = 0; i < 7; ++i) {
    const double start = threadSeconds();
    runDivider(kRounds);
    best = std::min(best, threadSeconds() - start);
  }
  return best / (kRounds * 8.0) * 1e9;
}

Status makeRandomMap() {
  if (Status sized = sizeMap(gMap, 32, 32); !sized.ok()) return sized;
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
  return {};
}

// The time per vertex ("per_vertex") and, where the floor was measured,
// that over the divider's floor ("x_floor"), each from the time the
// benchmark reports (real time where it says so).
void perVertex(benchmark::State& state) {
  const double vertices = static_cast<double>(gMap.vertsX) * gMap.vertsY * static_cast<double>(state.iterations());
  const auto kPerUnit = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
  state.counters["per_vertex"] = benchmark::Counter(vertices, kPerUnit);
  if (gFloorPerVertex > 0)
    state.counters["x_floor"] = benchmark::Counter(vertices * gFloorPerVertex * 1e-9, kPerUnit);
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

// The divider alone: as many vdivps and vsqrtps as the kernel takes for the
// map's vertices.
void BM_DividerFloor(benchmark::State& state) {
  const uint64_t rounds = (static_cast<uint64_t>(gMap.vertsX) * gMap.vertsY + 7) / 8;
  for (auto _ : state) runDivider(rounds);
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
  bool ready = false;
  if (mapPath.empty()) {
    const Status made = makeRandomMap();
    ready = made.ok();
    err = made.reason();
  } else {
    ready = loadMap(gMap, mapPath, &err) == 0;
  }
  if (!ready) {
    std::fprintf(stderr, "rebuild_bench: %s\n", err.c_str());
    return 1;
  }
  const unsigned all = defaultThreadCount();
  gFloorPerVertex = measureFloor();
  if (gFloorPerVertex > 0)
    benchmark::RegisterBenchmark("divider_floor", BM_DividerFloor)->Unit(benchmark::kMillisecond);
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
