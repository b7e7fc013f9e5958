#ifndef SECTORMAP_TERRAIN_NORMALS_H_
#define SECTORMAP_TERRAIN_NORMALS_H_

// Normals of the ground: the vector of one triangle and its packed form.

#include <cmath>
#include <cstdint>

#include "map/terrain_map.h"  // packedUpNormal

/// A vector in map axes: x along the columns, y along the rows, z up.
struct Vec3 {
  float x;
  float y;
  float z;
};

/// A unit normal in fixed point, resolution 1/1000: y + 1000 in bits 0-10,
/// x + 1000 in bits 11-21, z in bits 22-31.
using PackedNormal = uint32_t;

/// p * q - r * s: both products are exact in double, the difference is
/// rounded once to double and then to float.
inline float diffOfProducts(float p, float q, float r, float s) {
  return static_cast<float>(double{p} * q - double{r} * s);
}

/// (x * x + y * y) + z * z, summed in double and rounded to float.
inline float squaredLength(float x, float y, float z) {
  return static_cast<float>((double{x} * x + double{y} * y) + double{z} * z);
}

/// The unit vector along u x v, negated when its z is negative (a z of
/// either zero sign is kept). Every step gives the float that evaluating it
/// in double and rounding once where it is stored gives, so the packed
/// result is fixed to the bit: the cross product and the squared length are
/// taken in double; the root and the quotients of floats may be taken in
/// float, as rounding their exact values to double first changes nothing
/// (see normal_rows.h). Parallel or zero edges give NaN components.
inline Vec3 triangleNormal(Vec3 u, Vec3 v) {
  const float cx = diffOfProducts(u.y, v.z, u.z, v.y);
  const float cy = diffOfProducts(u.z, v.x, u.x, v.z);
  const float cz = diffOfProducts(u.x, v.y, u.y, v.x);
  const float len = std::sqrt(squaredLength(cx, cy, cz));
  Vec3 n{cx / len, cy / len, cz / len};
  if (n.z < 0) n = {-n.x, -n.y, -n.z};
  return n;
}

/// Packs a unit normal (-1 <= x, y <= 1, 0 <= z <= 1): each field is
/// truncated toward zero from component * 1000 (+ 1000 for x and y) taken in
/// double, and the fields are ORed unmasked, so out-of-range values spill into
/// the fields above. A field that is not a finite number below 2^63 in
/// magnitude counts as 0.
PackedNormal packNormal(float x, float y, float z);

#endif  // SECTORMAP_TERRAIN_NORMALS_H_
