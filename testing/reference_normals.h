#ifndef SECTORMAP_TESTING_REFERENCE_NORMALS_H_
#define SECTORMAP_TESTING_REFERENCE_NORMALS_H_

// The normal rebuild written straight from its description, one vertex at a
// time: every neighbour read through getVertex, every normal computed with
// triangleNormal and packNormal, every result stored with setVertex. The
// benchmarks measure the rebuild against it and the tests require the same
// words from it, so it stays as plain as it is.

#include <cmath>
#include <cstdint>

#include "map/terrain_map.h"
#include "map/vertex_rows.h"
#include "terrain/normals.h"

namespace reference {

// World height of a stored height; the first product is exact.
inline float worldHeight(uint16_t height, float heightScale) {
  return static_cast<float>((static_cast<double>(height) * 0x1p-16) * heightScale);
}

// Edge from the vertex being computed to neighbour (qx, qy). Only the
// computed vertex is displaced by its offsets; neighbours sit on the grid.
inline Vec3 edgeTo(const TerrainMap& map, int32_t qx, int32_t qy, const Vec3& p) {
  TerrainVertex q{};
  getVertex(map, qx, qy, 0, &q);
  const float qz = worldHeight(q.height, map.heightScale);
  return Vec3{static_cast<float>(static_cast<double>(qx) - p.x),
              static_cast<float>(static_cast<double>(qy) - p.y), static_cast<float>(double{qz} - p.z)};
}

inline void addTo(Vec3& sum, const Vec3& n) {
  sum.x = static_cast<float>(double{sum.x} + n.x);
  sum.y = static_cast<float>(double{sum.y} + n.y);
  sum.z = static_cast<float>(double{sum.z} + n.z);
}

inline PackedNormal vertexNormal(const TerrainMap& map, int32_t x, int32_t y, const TerrainVertex& vertex) {
  struct Quadrant {
    int32_t sx, sy;
  };
  constexpr Quadrant kQuadrants[4] = {{-1, -1}, {+1, -1}, {-1, +1}, {+1, +1}};
  const int64_t lastX = int64_t{map.vertsX} - 1, lastY = int64_t{map.vertsY} - 1;
  const Vec3 p{static_cast<float>(static_cast<double>(x) + vertex.dx * 0x1p-8),
               static_cast<float>(static_cast<double>(y) + vertex.dy * 0x1p-8),
               worldHeight(vertex.height, map.heightScale)};
  Vec3 sum{0, 0, 0};
  int32_t count = 0;
  for (const Quadrant& q : kQuadrants) {
    const int64_t dCol = int64_t{x} + q.sx, dRow = int64_t{y} + q.sy;
    if (dCol < 0 || dCol > lastX || dRow < 0 || dRow > lastY) continue;
    const int32_t qx = static_cast<int32_t>(dCol), qy = static_cast<int32_t>(dRow);
    const Vec3 d = edgeTo(map, qx, qy, p);
    const Vec3 h = edgeTo(map, qx, y, p);
    const Vec3 v = edgeTo(map, x, qy, p);
    addTo(sum, triangleNormal(h, d));
    addTo(sum, triangleNormal(v, d));
    count += 2;
  }
  // The mean, not the raw sum, is normalised.
  const double c = static_cast<double>(static_cast<float>(count));
  const Vec3 a{static_cast<float>(sum.x / c), static_cast<float>(sum.y / c), static_cast<float>(sum.z / c)};
  const float s = static_cast<float>((double{a.x} * a.x + double{a.y} * a.y) + double{a.z} * a.z);
  const float len = static_cast<float>(std::sqrt(double{s}));
  const Vec3 n{static_cast<float>(double{a.x} / len), static_cast<float>(double{a.y} / len),
               static_cast<float>(double{a.z} / len)};
  // Ground whose normal is not finite (extreme heightScale) counts as flat.
  if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return packedUpNormal;
  return packNormal(n.x, n.y, n.z);
}

/// Recomputes every ground normal of `map`, the straightforward way.
inline void rebuildNormals(TerrainMap& map) {
  if (map.sectorsX == 0 || map.sectorsY == 0 || map.sectors == nullptr) return;
  const int64_t vertsX = map.vertsX, vertsY = map.vertsY;
  for (int64_t y = 0; y < vertsY; ++y) {
    for (int64_t x = 0; x < vertsX; ++x) {
      const auto gx = static_cast<int32_t>(x), gy = static_cast<int32_t>(y);
      TerrainVertex vertex{};
      getVertex(map, gx, gy, 0, &vertex);
      // Only first words are read, so writing back while traversing does not
      // change any later result.
      vertex.normal = vertexNormal(map, gx, gy, vertex);
      setVertex(map, gx, gy, 0, vertex);
    }
  }
}

}  // namespace reference

#endif  // SECTORMAP_TESTING_REFERENCE_NORMALS_H_
