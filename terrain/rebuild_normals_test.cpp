#include "map/vertex_rows.h"
#include "terrain/rebuild_normals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/reference_normals.h"
#include "map/terrain_map.h"
#include "platform/parallel_for.h"
#include "terrain/normals.h"

namespace {

constexpr PackedNormal kSlopeAlongX = 0xB0C923E8u;  // (-1/sqrt 2, 0, 1/sqrt 2)
constexpr PackedNormal kSlopeAlongY = 0xB0DF4124u;  // (0, -1/sqrt 2, 1/sqrt 2)

struct Map {
  TerrainMap map;
  Map(uint32_t sectorsX, uint32_t sectorsY, float heightScale) {
    std::string err;
    EXPECT_TRUE(sizeMap(map, sectorsX, sectorsY).ok());
    map.heightScale = heightScale;
  }
  int32_t w() const { return static_cast<int32_t>(map.vertsX); }
  int32_t h() const { return static_cast<int32_t>(map.vertsY); }
  TerrainVertex at(int32_t x, int32_t y) const {
    TerrainVertex v{};
    EXPECT_EQ(getVertex(map, x, y, 0, &v), 0) << x << "," << y;
    return v;
  }
  void set(int32_t x, int32_t y, int8_t dx, int8_t dy, uint16_t height) {
    const TerrainVertex old = at(x, y);
    ASSERT_EQ(setVertex(map, x, y, 0, TerrainVertex{dx, dy, height, old.normal}), 0);
  }
  PackedNormal normal(int32_t x, int32_t y) const { return at(x, y).normal; }
  // One stored copy, by block and local position (a value: the cells are
  // packed and unaligned).
  TerrainVertex cell(uint64_t block, int32_t lx, int32_t ly) const {
    return map.sectors[block].groundLayer[ly * kSectorVerts + lx];
  }
  PackedNormal cellNormal(uint64_t block, int32_t lx, int32_t ly) const { return cell(block, lx, ly).normal; }
  std::vector<uint8_t> bytes() const {
    const auto* p = reinterpret_cast<const uint8_t*>(map.sectors);
    return std::vector<uint8_t>(p, p + sectorCount(map) * sizeof(SectorBlock));
  }
};

// Small deterministic generator; the standard distributions differ between
// library versions.
struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  uint32_t below(uint32_t n) { return gen() % n; }
  int8_t offset() { return static_cast<int8_t>(gen() & 0xFF); }
};

void fillRandom(Map& m, Rng& rng, uint16_t base, uint16_t spread) {
  for (int32_t y = 0; y < m.h(); ++y)
    for (int32_t x = 0; x < m.w(); ++x)
      m.set(x, y, rng.offset(), rng.offset(), static_cast<uint16_t>(base + rng.below(spread)));
}

// Every stored copy of every ground vertex, seam copies included, against
// what getVertex reads for its global position.
void expectCopiesMatchHome(const Map& m) {
  for (uint32_t sy = 0; sy < m.map.sectorsY; ++sy)
    for (uint32_t sx = 0; sx < m.map.sectorsX; ++sx)
      for (int32_t ly = 0; ly < kSectorVerts; ++ly)
        for (int32_t lx = 0; lx < kSectorVerts; ++lx) {
          const TerrainVertex copy = m.cell(uint64_t{sy} * m.map.sectorsX + sx, lx, ly);
          const TerrainVertex home =
              m.at(static_cast<int32_t>(sx * 32 + lx), static_cast<int32_t>(sy * 32 + ly));
          ASSERT_EQ(firstWord(copy), firstWord(home)) << sx << "," << sy << " local " << lx << "," << ly;
          ASSERT_EQ(PackedNormal{copy.normal}, PackedNormal{home.normal})
              << sx << "," << sy << " local " << lx << "," << ly;
        }
}

// ---------------------------------------------------------------------------
// An independent evaluation of one vertex, straight from the formulas, with
// the arithmetic made selectable: the double-then-round model; plain float
// or fused multiply-adds throughout; the model with plain float or fused
// multiply-adds only for the final length; and the model with the eight
// triangle normals summed in reverse order.
enum class Way { kModel, kFloat, kFma, kFloatLength, kFmaLength, kReversed };

float diffOfProducts(Way w, float p, float q, float r, float s) {  // p*q - r*s
  if (w == Way::kFloat) return p * q - r * s;
  if (w == Way::kFma) return std::fma(p, q, -(r * s));
  return static_cast<float>(static_cast<double>(p) * q - static_cast<double>(r) * s);
}

float squaredLength(Way w, const Vec3& c) {
  if (w == Way::kFloat || w == Way::kFloatLength) return (c.x * c.x + c.y * c.y) + c.z * c.z;
  if (w == Way::kFma || w == Way::kFmaLength) return std::fma(c.z, c.z, std::fma(c.y, c.y, c.x * c.x));
  return static_cast<float>((static_cast<double>(c.x) * c.x + static_cast<double>(c.y) * c.y) +
                            static_cast<double>(c.z) * c.z);
}

Vec3 unit(Way w, const Vec3& c) {
  const float len = std::sqrt(squaredLength(w, c));
  return Vec3{c.x / len, c.y / len, c.z / len};
}

Vec3 upNormal(Way w, const Vec3& u, const Vec3& v) {
  // The length-only variants keep the model inside the triangles.
  const Way t = w == Way::kFloatLength || w == Way::kFmaLength ? Way::kModel : w;
  Vec3 n = unit(t, {diffOfProducts(t, u.y, v.z, u.z, v.y), diffOfProducts(t, u.z, v.x, u.x, v.z),
                    diffOfProducts(t, u.x, v.y, u.y, v.x)});
  if (n.z < 0) n = {-n.x, -n.y, -n.z};
  return n;
}

PackedNormal expectedNormal(const Map& m, int32_t x, int32_t y, Way w) {
  const TerrainVertex p = m.at(x, y);
  const auto z = [&](uint16_t height) { return static_cast<float>(height / 65536.0 * m.map.heightScale); };
  const float px = static_cast<float>(x + p.dx / 256.0), py = static_cast<float>(y + p.dy / 256.0);
  const float pz = z(p.height);
  const auto edge = [&](int32_t qx, int32_t qy) {
    return Vec3{static_cast<float>(qx - static_cast<double>(px)),
                static_cast<float>(qy - static_cast<double>(py)),
                static_cast<float>(static_cast<double>(z(m.at(qx, qy).height)) - pz)};
  };
  Vec3 tri[8];
  int count = 0;
  for (int32_t sy : {-1, 1})
    for (int32_t sx : {-1, 1}) {
      const int32_t qx = x + sx, qy = y + sy;
      if (qx < 0 || qy < 0 || qx >= m.w() || qy >= m.h()) continue;
      tri[count++] = upNormal(w, edge(qx, y), edge(qx, qy));
      tri[count++] = upNormal(w, edge(x, qy), edge(qx, qy));
    }
  Vec3 sum{0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const Vec3& t = tri[w == Way::kReversed ? count - 1 - i : i];
    sum = {sum.x + t.x, sum.y + t.y, sum.z + t.z};
  }
  const float n = static_cast<float>(count);
  const Vec3 u = unit(w, {sum.x / n, sum.y / n, sum.z / n});
  if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z)) return packedUpNormal;
  return packNormal(u.x, u.y, u.z);
}

void expectModelEverywhere(const Map& m) {
  for (int32_t y = 0; y < m.h(); ++y)
    for (int32_t x = 0; x < m.w(); ++x)
      ASSERT_EQ(m.normal(x, y), expectedNormal(m, x, y, Way::kModel)) << x << "," << y;
}

// Every way the rebuild can run: each kernel alone, and the fastest on a few
// threads and on all of them.
struct RebuildRun {
  const char* name;
  NormalKernel kernel;
  unsigned threads;
};
const RebuildRun kRuns[] = {
    {"portable", NormalKernel::kPortable, 1},   {"avx2", NormalKernel::kAvx2, 1},
    {"avx512", NormalKernel::kAvx512, 1},       {"fastest on 3 threads", NormalKernel::kFastest, 3},
    {"fastest on all threads", NormalKernel::kFastest, defaultThreadCount()},
};

// ---------------------------------------------------------------------------

TEST(RebuildNormals, FlatGroundPointsUpWhateverScaleAndOffsets) {
  const float inf = std::numeric_limits<float>::infinity();
  const float scales[] = {64, 0, -3, 1.4e-45f, 3e38f, inf, -inf, std::nanf("")};
  Rng rng(1);
  for (float scale : scales) {
    for (uint16_t height : {uint16_t{0}, uint16_t{30000}, uint16_t{65535}}) {
      SCOPED_TRACE(testing::Message() << "heightScale " << scale << " height " << height);
      Map m(2, 2, scale);
      for (int32_t y = 0; y < m.h(); ++y)
        for (int32_t x = 0; x < m.w(); ++x) m.set(x, y, rng.offset(), rng.offset(), height);
      rebuildNormals(m.map);
      for (int32_t y = 0; y < m.h(); ++y)
        for (int32_t x = 0; x < m.w(); ++x) ASSERT_EQ(m.normal(x, y), packedUpNormal) << x << "," << y;
      expectCopiesMatchHome(m);
    }
  }
}

// z = column (or row) in world units: every triangle has the same normal,
// so corners (2 triangles), borders (4) and seams agree with the interior.
TEST(RebuildNormals, SlopeOnePlanes) {
  {
    Map m(1, 2, 64);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x) m.set(x, y, 0, 0, static_cast<uint16_t>(1024 * x));
    rebuildNormals(m.map);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x) ASSERT_EQ(m.normal(x, y), kSlopeAlongX) << x << "," << y;
    expectCopiesMatchHome(m);
  }
  {
    Map m(2, 1, 64);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x) m.set(x, y, 0, 0, static_cast<uint16_t>(1024 * y));
    rebuildNormals(m.map);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x) ASSERT_EQ(m.normal(x, y), kSlopeAlongY) << x << "," << y;
    expectCopiesMatchHome(m);
  }
}

// Vertices on a lattice of step 3 keep their offsets; everything else
// moves. Each lattice vertex has all eight neighbours off the lattice.
bool onLattice(int32_t x, int32_t y) { return x % 3 == 1 && y % 3 == 1; }

TEST(RebuildNormals, OnlyTheVertexOwnOffsetsCount) {
  // On the plane, neighbours pulled off the grid would tilt the triangles.
  {
    Map m(1, 2, 64);
    Rng rng(2);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x) {
        const bool moved = !onLattice(x, y);
        m.set(x, y, moved ? rng.offset() : 0, moved ? rng.offset() : 0, static_cast<uint16_t>(1024 * x));
      }
    rebuildNormals(m.map);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x)
        if (onLattice(x, y)) {
          ASSERT_EQ(m.normal(x, y), kSlopeAlongX) << x << "," << y;
        }
  }
  // Rough ground: the same heights, the lattice keeps its offsets.
  {
    Map a(2, 2, 64), b(2, 2, 64);
    Rng rng(3);
    fillRandom(a, rng, 20000, 3000);
    for (int32_t y = 0; y < a.h(); ++y)
      for (int32_t x = 0; x < a.w(); ++x) {
        const TerrainVertex v = a.at(x, y);
        if (onLattice(x, y)) {
          b.set(x, y, v.dx, v.dy, v.height);
        } else {
          b.set(x, y, static_cast<int8_t>(v.dx ^ 0x55), static_cast<int8_t>(v.dy + 77), v.height);
        }
      }
    rebuildNormals(a.map);
    rebuildNormals(b.map);
    for (int32_t y = 0; y < a.h(); ++y)
      for (int32_t x = 0; x < a.w(); ++x)
        if (onLattice(x, y)) {
          ASSERT_EQ(b.normal(x, y), a.normal(x, y)) << x << "," << y;
        }
  }
  // The vertex's own offsets: along x they move it off the plane z = x,
  // along y they slide it within the plane.
  struct Own {
    int8_t dx, dy;
    bool onPlane;
  };
  for (const Own own : {Own{64, 0, false}, Own{-100, 0, false}, Own{-128, 127, false}, Own{0, -100, true}}) {
    SCOPED_TRACE(testing::Message() << "dx " << int{own.dx} << " dy " << int{own.dy});
    Map m(1, 1, 64);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x) m.set(x, y, 0, 0, static_cast<uint16_t>(1024 * x));
    m.set(16, 16, own.dx, own.dy, 1024 * 16);
    rebuildNormals(m.map);
    EXPECT_EQ(m.normal(16, 16) == kSlopeAlongX, own.onPlane);
    EXPECT_EQ(m.normal(16, 16), expectedNormal(m, 16, 16, Way::kModel));
    EXPECT_EQ(m.normal(15, 16), kSlopeAlongX);
  }
}

TEST(RebuildNormals, MatchesTheModelOnRoughGround) {
  struct Ground {
    uint32_t sectorsX, sectorsY;
    float scale;
    uint16_t base, spread;
  };
  const Ground grounds[] = {
      {2, 2, 64, 20000, 4000},  // ordinary hills, seams, borders and corners
      {1, 3, 700, 0, 65535},    // cliffs: normals near horizontal
      {3, 1, 1e24f, 0, 3},      // height steps of 2 overflow the squared length, steps of 1 do not
  };
  uint32_t seed = 10;
  for (const Ground& g : grounds) {
    SCOPED_TRACE(testing::Message() << "heightScale " << g.scale);
    Map m(g.sectorsX, g.sectorsY, g.scale);
    Rng rng(seed++);
    fillRandom(m, rng, g.base, g.spread);
    rebuildNormals(m.map);
    expectModelEverywhere(m);
    expectCopiesMatchHome(m);
  }
}

// At both ends of the float range the model leaves nothing to pack but the
// up vector: with heightScale 1.4e-45 (the smallest denormal) every height
// is 0 or 1.4e-45, far below what a field resolves; with 3e38 any height
// step overflows the squared length (or a cross product) to infinity, so
// such triangles normalise to zero or NaN and only flat ones are left.
// Infinite and NaN scales make the edges NaN. A vertex left with a
// non-finite normal gets the up vector.
TEST(RebuildNormals, ExtremeScalesGiveUpNormals) {
  const float scales[] = {1.4e-45f, 3e38f, -3e38f, std::numeric_limits<float>::infinity(), std::nanf("")};
  uint32_t seed = 20;
  for (float scale : scales) {
    SCOPED_TRACE(testing::Message() << "heightScale " << scale);
    Map m(2, 2, scale);
    Rng rng(seed++);
    fillRandom(m, rng, 0, 65535);
    rebuildNormals(m.map);
    for (int32_t y = 0; y < m.h(); ++y)
      for (int32_t x = 0; x < m.w(); ++x) ASSERT_EQ(m.normal(x, y), packedUpNormal) << x << "," << y;
    expectModelEverywhere(m);
  }
}

struct Patch {
  int8_t dx, dy;          // offsets of the centre vertex
  uint16_t height[3][3];  // [row][column], centre at [1][1]
};

void stamp(Map& m, int32_t cx, int32_t cy, const Patch& p) {
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) {
      const bool centre = r == 1 && c == 1;
      m.set(cx + c - 1, cy + r - 1, centre ? p.dx : 0, centre ? p.dy : 0, p.height[r][c]);
    }
}

TEST(RebuildNormals, SeamVerticesLikeInteriorOnes) {
  Map m(2, 2, 300);
  Rng rng(4);
  fillRandom(m, rng, 10000, 20000);
  Patch p{-37, 91, {}};
  for (auto& row : p.height)
    for (uint16_t& h : row) h = static_cast<uint16_t>(10000 + rng.below(20000));
  // Four-sector corner, vertical seam, horizontal seam, and two interiors.
  struct At {
    int32_t x, y;
  };
  const At places[] = {{32, 32}, {32, 10}, {50, 32}, {16, 16}, {48, 48}};
  for (const At& a : places) stamp(m, a.x, a.y, p);
  rebuildNormals(m.map);
  const PackedNormal interior = m.normal(16, 16);
  EXPECT_NE(interior, packedUpNormal);
  for (const At& a : places) EXPECT_EQ(m.normal(a.x, a.y), interior) << a.x << "," << a.y;
  // The corner vertex has four copies, the seam vertices two.
  EXPECT_EQ(m.cellNormal(0, 32, 32), interior);
  EXPECT_EQ(m.cellNormal(1, 0, 32), interior);
  EXPECT_EQ(m.cellNormal(2, 32, 0), interior);
  EXPECT_EQ(m.cellNormal(3, 0, 0), interior);
  EXPECT_EQ(m.cellNormal(1, 0, 10), interior);
  EXPECT_EQ(m.cellNormal(3, 18, 0), interior);
  expectCopiesMatchHome(m);
}

TEST(RebuildNormals, ChangesOnlyGroundNormalsAndIsStable) {
  Map m(3, 2, 128);
  Rng rng(5);
  fillRandom(m, rng, 0, 65535);
  // Water, tiles and flags hold arbitrary bytes; nothing may touch them.
  for (uint64_t b = 0; b < sectorCount(m.map); ++b) {
    SectorBlock& block = m.map.sectors[b];
    block.waterFlag = static_cast<uint8_t>(rng.below(256));
    auto* water = reinterpret_cast<uint8_t*>(block.waterLayer);
    for (size_t i = 0; i < sizeof(block.waterLayer) + 3 * sizeof(block.groundTiles); ++i)
      water[i] = static_cast<uint8_t>(rng.below(256));
  }
  // A seam copy that disagrees with its home; the rebuild reads the home and
  // writes it back over the copy.
  TerrainVertex& stale = m.map.sectors[1].groundLayer[20 * 33 + 0];
  const TerrainVertex home = m.at(32, 20);
  stale = TerrainVertex{5, 6, static_cast<uint16_t>(home.height ^ 0x4321), 0};
  const std::vector<uint8_t> before = m.bytes();
  std::vector<uint32_t> words;
  for (int32_t y = 0; y < m.h(); ++y)
    for (int32_t x = 0; x < m.w(); ++x) words.push_back(firstWord(m.at(x, y)));

  rebuildNormals(m.map);
  const std::vector<uint8_t> after = m.bytes();
  for (uint64_t b = 0; b < sectorCount(m.map); ++b) {
    const size_t base = b * sizeof(SectorBlock);
    ASSERT_EQ(after[base], before[base]) << "waterFlag of block " << b;
    const size_t rest = offsetof(SectorBlock, waterLayer);
    ASSERT_EQ(0, std::memcmp(&after[base + rest], &before[base + rest], sizeof(SectorBlock) - rest))
        << "water or tiles of block " << b;
  }
  size_t i = 0;
  for (int32_t y = 0; y < m.h(); ++y)
    for (int32_t x = 0; x < m.w(); ++x) ASSERT_EQ(firstWord(m.at(x, y)), words[i++]) << x << "," << y;
  expectCopiesMatchHome(m);
  expectModelEverywhere(m);

  rebuildNormals(m.map);
  EXPECT_TRUE(m.bytes() == after);
}

// Ground whose centre normal lies within a float step of a field boundary:
// the word is the double-then-round model's, and every other evaluation
// gives another word. The same patch is placed inside a sector and on a
// four-sector corner.
TEST(RebuildNormals, KnifeEdgeGroundNeedsTheExactModel) {
  struct Case {
    float scale;
    Patch patch;
    PackedNormal model;
  };
  const Case cases[] = {
      // x field
      {0x1.012508p+7f,
       {-76, -39, {{29814, 30065, 30300}, {28228, 28950, 31103}, {28736, 28263, 30229}}},
       0x7A8B563Au},
      // y field
      {0x1.04e438p+8f,
       {17, -99, {{30876, 30706, 30791}, {30687, 28544, 28535}, {28277, 29419, 29185}}},
       0x8EB0764Au},
      // z field
      {0x1.0720c2p+9f,
       {58, -90, {{29006, 28654, 29267}, {30561, 31858, 28353}, {28151, 31164, 28475}}},
       0x2F7320FCu},
  };
  const Way others[] = {Way::kFloat, Way::kFma, Way::kFloatLength, Way::kFmaLength, Way::kReversed};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "heightScale " << c.scale);
    Map m(2, 2, c.scale);
    stamp(m, 16, 16, c.patch);
    stamp(m, 32, 32, c.patch);
    for (const RebuildRun& run : kRuns) {
      rebuildNormalsWith(m.map, run.threads, run.kernel);
      EXPECT_EQ(m.normal(16, 16), c.model) << run.name;
      EXPECT_EQ(m.normal(32, 32), c.model) << run.name;
    }
    EXPECT_EQ(expectedNormal(m, 16, 16, Way::kModel), c.model);
    for (Way w : others) EXPECT_NE(expectedNormal(m, 16, 16, w), c.model) << "way " << static_cast<int>(w);
  }
}

// What the kernels build on: for float operands, a quotient or square root
// taken in double and rounded to float is the float quotient or root. Random
// bit patterns cover the normal, subnormal and overflowing ranges alike.
TEST(RebuildNormals, FloatQuotientsAndRootsAreTheDoubleOnesRounded) {
  std::mt19937 gen(77);
  const auto anyFloat = [&] {
    const uint32_t bits = gen();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  const auto same = [](float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
  };
  for (int i = 0; i < 1000000; ++i) {
    const float a = anyFloat(), b = anyFloat();
    ASSERT_TRUE(same(a / b, static_cast<float>(double{a} / double{b}))) << a << " / " << b;
    ASSERT_TRUE(same(a + b, static_cast<float>(double{a} + double{b}))) << a << " + " << b;
    ASSERT_TRUE(same(a - b, static_cast<float>(double{a} - double{b}))) << a << " - " << b;
    const float s = std::fabs(a);
    ASSERT_TRUE(same(std::sqrt(s), static_cast<float>(std::sqrt(double{s})))) << "sqrt " << s;
  }
}

// The fast rebuild against the straightforward one of bench/, byte for byte
// over the whole sector buffer: random heights and offsets, water and tiles
// of random bytes, seam copies that disagree with their homes, and widths
// whose interiors end at every position within an eight.
TEST(RebuildNormals, EveryKernelAndThreadCountWritesWhatTheReferenceWrites) {
  struct Ground {
    uint32_t sectorsX, sectorsY;
    float scale;
    uint16_t base, spread;
  };
  const Ground grounds[] = {
      {1, 1, 64, 20000, 4000},  {2, 3, 2048, 0, 65535}, {5, 2, 700, 30000, 300},
      {3, 1, 0x1.7p-3f, 0, 65535}, {4, 4, 3e5f, 0, 65535}, {7, 1, 1e24f, 0, 3},
  };
  uint32_t seed = 40;
  for (const Ground& g : grounds) {
    SCOPED_TRACE(testing::Message() << g.sectorsX << " x " << g.sectorsY << " sectors, heightScale " << g.scale);
    Map original(g.sectorsX, g.sectorsY, g.scale);
    Rng rng(seed++);
    fillRandom(original, rng, g.base, g.spread);
    auto* bytes = reinterpret_cast<uint8_t*>(original.map.sectors);
    for (uint64_t b = 0; b < sectorCount(original.map); ++b) {
      SectorBlock& block = original.map.sectors[b];
      block.waterFlag = static_cast<uint8_t>(rng.below(256));
      auto* water = reinterpret_cast<uint8_t*>(block.waterLayer);
      for (size_t i = 0; i < sizeof(block.waterLayer) + 3 * sizeof(block.groundTiles); ++i)
        water[i] = static_cast<uint8_t>(rng.below(256));
      // Stale seam copies and normals: the rebuild must overwrite them.
      for (int32_t i = 0; i < kSectorVerts; ++i) {
        block.groundLayer[i].height ^= static_cast<uint16_t>(rng.below(65536));
        block.groundLayer[i * kSectorVerts].dx = rng.offset();
      }
      for (TerrainVertex& v : block.groundLayer) v.normal = rng.gen();
    }
    const std::vector<uint8_t> before(bytes, bytes + sectorCount(original.map) * sizeof(SectorBlock));

    reference::rebuildNormals(original.map);
    const std::vector<uint8_t> expected = original.bytes();
    for (const RebuildRun& run : kRuns) {
      std::copy(before.begin(), before.end(), bytes);
      rebuildNormalsWith(original.map, run.threads, run.kernel);
      ASSERT_TRUE(original.bytes() == expected) << run.name;
    }
  }
}

TEST(RebuildNormals, NoSectorsAlongAnAxisTouchesNothing) {
  // A block attached anyway, so that any access would show.
  std::vector<SectorBlock> block(2);
  std::memset(block.data(), 0xA5, 2 * sizeof(SectorBlock));
  const std::vector<SectorBlock> untouched = block;
  for (const auto& [sx, sy] : {std::pair<uint32_t, uint32_t>{0, 2}, {2, 0}, {0, 0}}) {
    TerrainMap map;
    map.sectorsX = sx;
    map.sectorsY = sy;
    map.vertsX = sx * 32 + 1;
    map.vertsY = sy * 32 + 1;
    map.heightScale = 64;
    map.sectors = block.data();
    rebuildNormals(map);
    EXPECT_EQ(0, std::memcmp(block.data(), untouched.data(), 2 * sizeof(SectorBlock))) << sx << " x " << sy;
  }
}

}  // namespace
