#include "terrain/normals.h"

#include <cmath>
#include <cstdint>

namespace {

// Truncation toward zero, wrapped to the low 32 bits like an integer field
// of the word. Values a conversion could not represent give 0 rather than
// undefined behaviour.
uint32_t truncField(double v) {
  if (!(std::fabs(v) < 0x1p63)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(v));
}

}  // namespace

Vec3 triangleNormal(Vec3 u, Vec3 v) {
  // Products of two floats are exact in double, so each component is the
  // exact difference rounded once to double and then to float.
  const float cx = static_cast<float>(double{u.y} * v.z - double{u.z} * v.y);
  const float cy = static_cast<float>(double{u.z} * v.x - double{u.x} * v.z);
  const float cz = static_cast<float>(double{u.x} * v.y - double{u.y} * v.x);
  const float s = static_cast<float>((double{cx} * cx + double{cy} * cy) + double{cz} * cz);
  const float len = static_cast<float>(std::sqrt(double{s}));
  Vec3 n{static_cast<float>(double{cx} / len), static_cast<float>(double{cy} / len),
         static_cast<float>(double{cz} / len)};
  if (n.z < 0) {
    n.x = -n.x;
    n.y = -n.y;
    n.z = -n.z;
  }
  return n;
}

PackedNormal packNormal(float x, float y, float z) {
  const uint32_t fx = truncField(double{x} * 1000.0 + 1000.0);
  const uint32_t fy = truncField(double{y} * 1000.0 + 1000.0);
  const uint32_t fz = truncField(double{z} * 1000.0);
  return fy | (fx << 11) | (fz << 22);
}
