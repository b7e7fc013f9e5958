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

PackedNormal packNormal(float x, float y, float z) {
  const uint32_t fx = truncField(double{x} * 1000.0 + 1000.0);
  const uint32_t fy = truncField(double{y} * 1000.0 + 1000.0);
  const uint32_t fz = truncField(double{z} * 1000.0);
  return fy | (fx << 11) | (fz << 22);
}
