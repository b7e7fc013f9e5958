#include "terrain/normal_rows.h"

#include <cmath>

namespace {

// Adds the unit normal along u x v, turned so that it does not point down,
// to `sum`.
inline void addTriangle(const Vec3& u, const Vec3& v, Vec3& sum) {
  const Vec3 n = triangleNormal(u, v);
  sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
}

}  // namespace

PackedNormal rowNormal(const NormalRows& rows, int64_t x) {
  const uint32_t word = rows.words[x];
  const auto dx = static_cast<int8_t>(word & 0xFF), dy = static_cast<int8_t>((word >> 8) & 0xFF);
  const float px = static_cast<float>(static_cast<double>(x) + dx * 0x1p-8);
  const float py = static_cast<float>(static_cast<double>(rows.y) + dy * 0x1p-8);
  const float pz = rows.centre[x];
  // The edge to neighbour (qx, qy), whose heights are `row`: only the vertex
  // being computed is displaced by its offsets.
  const auto edge = [&](int64_t qx, int64_t qy, const float* row) {
    return Vec3{static_cast<float>(static_cast<double>(qx) - px),
                static_cast<float>(static_cast<double>(qy) - py), row[qx] - pz};
  };
  // The quadrants in their order: (-1, -1), (+1, -1), (-1, +1), (+1, +1).
  Vec3 sum{0, 0, 0};
  int count = 0;
  for (const int64_t sy : {-1, +1}) {
    const float* side = sy < 0 ? rows.above : rows.below;
    if (side == nullptr) continue;
    for (const int64_t sx : {-1, +1}) {
      const int64_t qx = x + sx, qy = rows.y + sy;
      if (qx < 0 || qx >= rows.width) continue;
      const Vec3 d = edge(qx, qy, side);
      addTriangle(edge(qx, rows.y, rows.centre), d, sum);
      addTriangle(edge(x, qy, side), d, sum);
      count += 2;
    }
  }
  // The mean, not the raw sum, is normalised.
  const auto n = static_cast<float>(count);
  const Vec3 a{sum.x / n, sum.y / n, sum.z / n};
  const float len = std::sqrt(squaredLength(a.x, a.y, a.z));
  const Vec3 unit{a.x / len, a.y / len, a.z / len};
  // An extreme heightScale can overflow a cross product or make heights
  // infinite or NaN; such ground is taken as flat rather than packed.
  if (!std::isfinite(unit.x) || !std::isfinite(unit.y) || !std::isfinite(unit.z)) return packedUpNormal;
  return packNormal(unit.x, unit.y, unit.z);
}
