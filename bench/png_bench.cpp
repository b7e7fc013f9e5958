// The PNG writer's compression settings compared on the heights of a 64 x 64
// sector map (2049 x 2049 samples): smooth terrain, the generator's hills
// with their small noise, and independent random heights. BM_Write times a
// whole write into memory-backed storage, BM_Read the read of that file
// back through libpng (the filter decides much of it); "size" is the file
// against the 16-bit samples (1.0: nothing saved). What "/el16" uses is a
// setting that compresses terrain while both ways stay fast.
//
//   png_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/gray16_image.h"
#include "image/png_file.h"
#include "image/png_writer.h"
#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "testing/map_generator.h"

namespace {

constexpr uint32_t kSide = 64 * 32 + 1;

Gray16Image picture(int kind) {
  Gray16Image image;
  image.width = image.height = kSide;
  image.samples.resize(uint64_t{kSide} * kSide);
  if (kind == 0) {
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        const double h = 0.5 + 0.25 * std::sin(x * 0.0648) * std::cos(y * 0.0885) + 0.2 * std::sin((x + 2 * y) * 0.024);
        image.samples[uint64_t{y} * kSide + x] = static_cast<uint16_t>(std::lround(h * 60000.0));
      }
    return image;
  }
  TerrainMap map;
  MapGeneratorOptions options;
  options.sectorsX = options.sectorsY = 64;
  options.hills = kind == 1;
  if (!generateMap(map, options).ok()) return image;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      TerrainVertex v{};
      getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v);
      image.samples[uint64_t{y} * kSide + x] = v.height;
    }
  return image;
}

const Gray16Image& pictureOf(int kind) {
  static const Gray16Image pictures[3] = {picture(0), picture(1), picture(2)};
  return pictures[kind];
}

std::string scratchFile() {
  const std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  return dir + "/png_bench-" + std::to_string(::getpid()) + ".png";
}

// The setting of arguments 1 to 3: level, strategy, filter.
PngCompression compressionOf(const benchmark::State& state) {
  return {static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), static_cast<PngFilter>(state.range(3))};
}

// Arguments: picture kind (0 smooth, 1 hills, 2 random), level, strategy, filter.
void BM_Write(benchmark::State& state) {
  const Gray16Image& image = pictureOf(static_cast<int>(state.range(0)));
  const PngCompression c = compressionOf(state);
  const PngLayout layout{image.width, image.height, PngPixels::kGray16, {}};
  const std::string path = scratchFile();
  std::string err;
  for (auto _ : state) {
    const Status written = writePngRows(layout, gray16Rows(image), c, path);
    if (!written.ok()) {
      state.SkipWithError(written.reason().c_str());
      break;
    }
  }
  const double raw = 2.0 * image.samples.size();
  state.counters["size"] = static_cast<double>(std::filesystem::file_size(path)) / raw;
  state.counters["MB/s"] = benchmark::Counter(raw * static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}

// Arguments as BM_Write.
void BM_Read(benchmark::State& state) {
  const Gray16Image& image = pictureOf(static_cast<int>(state.range(0)));
  const PngCompression c = compressionOf(state);
  const PngLayout layout{image.width, image.height, PngPixels::kGray16, {}};
  const std::string path = scratchFile();
  std::string err;
  if (const Status written = writePngRows(layout, gray16Rows(image), c, path); !written.ok()) {
    state.SkipWithError(written.reason().c_str());
    return;
  }
  Gray16Image back;
  for (auto _ : state) {
    if (const Status read = readPng(back, path); !read.ok()) {
      state.SkipWithError(read.reason().c_str());
      break;
    }
  }
  state.counters["MB/s"] = benchmark::Counter(2.0 * image.samples.size() * static_cast<double>(state.iterations()) /
                                              1e6, benchmark::Counter::kIsRate);
  std::filesystem::remove(path);
}

void settings(benchmark::internal::Benchmark* b) {
  const int none = 0, sub = 1, up = 2, paeth = 4;
  const std::vector<std::vector<int64_t>> tried = {
      {0, Z_DEFAULT_STRATEGY, none}, {1, Z_DEFAULT_STRATEGY, sub}, {1, Z_DEFAULT_STRATEGY, up},
      {1, Z_DEFAULT_STRATEGY, paeth}, {1, Z_RLE, sub},             {1, Z_RLE, up},
      {1, Z_RLE, paeth},             {1, Z_HUFFMAN_ONLY, sub},     {1, Z_HUFFMAN_ONLY, up},
      {3, Z_DEFAULT_STRATEGY, up},   {6, Z_DEFAULT_STRATEGY, up},
  };
  b->ArgNames({"picture", "level", "strategy", "filter"});
  for (int kind = 0; kind < 3; ++kind)
    for (const auto& t : tried) b->Args({kind, t[0], t[1], t[2]});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

BENCHMARK(BM_Write)->Apply(settings);
BENCHMARK(BM_Read)->Apply(settings);

}  // namespace

BENCHMARK_MAIN();
