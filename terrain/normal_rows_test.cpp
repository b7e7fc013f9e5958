#include "terrain/normal_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "terrain/rebuild_normals.h"

namespace {

// Heights as the rebuild makes them from random stored heights and scales,
// with now and then any bit pattern at all: huge, subnormal, infinite, NaN.
float randomHeight(std::mt19937& gen) {
  const uint32_t r = gen();
  if (r % 16 == 0) {
    const uint32_t bits = gen();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  static constexpr float kScales[] = {0x1p-20f, 0.37f, 64, 2048, 3e5f, 1e24f};
  return worldHeightOf(static_cast<uint16_t>(r >> 16), kScales[(r >> 4) % 6]);
}

// The vector kernels against rowNormal, vertex by vertex, on random ground
// in rows and columns where the float grid changes step: near 2^15, 2^16,
// 2^23 and 2^24 a displaced vertex's coordinate is rounded to ever coarser
// floats, and past 2^24 its row is no float at all; the kernels' edges
// must come out as the model's there too.
// Three different rows out of one array, each the one before moved by a
// column, as row `y` of a map `width` vertices wide.
NormalRows shiftedRows(const std::vector<float>& heights, const std::vector<uint32_t>& words, int64_t y,
                       int64_t width) {
  NormalRows r;
  r.above = heights.data();
  r.centre = heights.data() + 1;
  r.below = heights.data() + 2;
  r.words = words.data();
  r.y = y;
  r.width = width;
  return r;
}

// Each vector kernel on its own, so that one the processor cannot run is
// reported as skipped by name.
class VectorKernel : public ::testing::TestWithParam<NormalKernel> {
 protected:
  void SetUp() override {
    if (GetParam() > fastestKernel())
      GTEST_SKIP() << "this processor cannot run the " << (GetParam() == NormalKernel::kAvx512 ? "AVX-512" : "AVX2")
                   << " kernel";
  }
};

TEST_P(VectorKernel, GivesRowNormalToTheBitAnywhereInTheMap) {
  const NormalKernel k = GetParam();

  constexpr int64_t kWindow = 40;
  const int64_t columnEdges[] = {1, 1 << 15, 1 << 16, 1 << 23, 1 << 24};
  const int64_t rows[] = {1, 1 << 15, (1 << 24) - 1, 1 << 24, (1 << 24) + 1, (1 << 30) + 3, INT32_MAX - 40};
  const int64_t width = (int64_t{1} << 24) + kWindow;
  std::vector<float> heights(static_cast<size_t>(width) + 2);
  std::vector<uint32_t> words(static_cast<size_t>(width));
  std::mt19937 gen(2323);
  int64_t compared = 0;
  for (int round = 0; round < 120; ++round) {
    for (int64_t edge : columnEdges) {
      const int64_t first = std::max<int64_t>(1, edge - kWindow / 2);
      for (int64_t x = first - 1; x < first + kWindow + 1 && x + 2 < width + 2; ++x) {
        heights[static_cast<size_t>(x)] = randomHeight(gen);
        heights[static_cast<size_t>(x) + 1] = randomHeight(gen);
        heights[static_cast<size_t>(x) + 2] = randomHeight(gen);
        if (x < width) words[static_cast<size_t>(x)] = gen();
      }
      for (int64_t y : rows) {
        const NormalRows r = shiftedRows(heights, words, y, width);
        const int64_t count = std::min<int64_t>(kWindow - 2, width - 1 - first);
        PackedNormal out[kWindow];
        ASSERT_EQ(interiorNormals(k, r, first, count, out), count);
        for (int64_t i = 0; i < count; ++i) {
          ASSERT_EQ(out[i], rowNormal(r, first + i)) << "vertex " << first + i << " of row " << y << ", round " << round;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 100000);
}

// Below 2^16 in both coordinates the kernels take a displaced vertex's own
// edge components straight from its offsets; runs that end just inside and
// just past that bound, on rows on either side of it, with every offset.
TEST_P(VectorKernel, GivesRowNormalToTheBitAtTheEdgeOfTheNearRange) {
  const NormalKernel k = GetParam();

  constexpr int64_t kBound = 1 << 16, kCount = 40;
  const int64_t width = kBound + 8;
  std::vector<float> heights(static_cast<size_t>(width) + 2);
  std::vector<uint32_t> words(static_cast<size_t>(width));
  std::mt19937 gen(4747);
  int64_t compared = 0;
  for (int round = 0; round < 40; ++round) {
    for (int64_t i = kBound - kCount - 4; i < width + 2; ++i) heights[static_cast<size_t>(i)] = randomHeight(gen);
    for (int64_t x = kBound - kCount - 2; x < width; ++x) words[static_cast<size_t>(x)] = gen();
    for (const int64_t y : {kBound - 1, kBound}) {
      const NormalRows r = shiftedRows(heights, words, y, width);
      for (const int64_t end : {kBound, kBound + 1}) {
        const int64_t first = end - kCount;
        PackedNormal out[kCount];
        ASSERT_EQ(interiorNormals(k, r, first, kCount, out), kCount);
        for (int64_t i = 0; i < kCount; ++i) {
          ASSERT_EQ(out[i], rowNormal(r, first + i)) << "vertex " << first + i << " of row " << y << ", round " << round;
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, int64_t{40} * 2 * 2 * kCount);
}

INSTANTIATE_TEST_SUITE_P(EachVectorKernel, VectorKernel, ::testing::Values(NormalKernel::kAvx2, NormalKernel::kAvx512),
                         [](const ::testing::TestParamInfo<NormalKernel>& info) {
                           return std::string(info.param == NormalKernel::kAvx512 ? "Avx512" : "Avx2");
                         });

// Every stored height under scales from subnormal to infinite, negative and
// NaN ones among them, in runs whose ends fall at every place in an eight;
// the normals beside the first words are not taken for words.
TEST(RowCells, EveryKernelReadsTheFirstWordsAndTheirWorldHeights) {
  const float scales[] = {0x1p-149f, 0x1.7p-3f, 1, 256, 3e5f, 1e24f, 3.4e38f, -700, 0, __builtin_inff(),
                          __builtin_nanf("")};
  std::vector<TerrainVertex> cells(65536 + 7);
  for (size_t i = 0; i < cells.size(); ++i)
    cells[i] = {static_cast<int8_t>(i * 37), static_cast<int8_t>(i * 37 >> 8), static_cast<uint16_t>(i % 65536),
                static_cast<uint32_t>(0xA5000000u + i)};
  for (NormalKernel k : {NormalKernel::kPortable, NormalKernel::kAvx2, NormalKernel::kAvx512}) {
    if (k > fastestKernel()) continue;
    for (float scale : scales) {
      for (int64_t count : {int64_t{65536 + 7}, int64_t{13}, int64_t{8}, int64_t{5}}) {
        std::vector<uint32_t> words(static_cast<size_t>(count));
        std::vector<float> heights(static_cast<size_t>(count));
        readCells(k, cells.data(), count, scale, words.data(), heights.data());
        for (int64_t i = 0; i < count; ++i) {
          const TerrainVertex& c = cells[static_cast<size_t>(i)];
          uint32_t wantWord;
          std::memcpy(&wantWord, &c, sizeof wantWord);
          const float want = worldHeightOf(c.height, scale);
          ASSERT_EQ(words[static_cast<size_t>(i)], wantWord) << "kernel " << static_cast<int>(k) << ", cell " << i;
          ASSERT_EQ(std::memcmp(&heights[static_cast<size_t>(i)], &want, sizeof want), 0)
              << "kernel " << static_cast<int>(k) << ", scale " << scale << ", word " << i << " of " << count;
        }
      }
    }
  }
}

}  // namespace
