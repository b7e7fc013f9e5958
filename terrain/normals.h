#ifndef SECTORMAP_TERRAIN_NORMALS_H_
#define SECTORMAP_TERRAIN_NORMALS_H_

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

/// The unit vector along u x v, negated when its z is negative (a z of
/// either zero sign is kept). Every step is evaluated in double and rounded
/// to float once where it is stored, so the packed result is fixed to the
/// bit. Parallel or zero edges give NaN components.
Vec3 triangleNormal(Vec3 u, Vec3 v);

/// Packs a unit normal (-1 <= x, y <= 1, 0 <= z <= 1): each field is
/// truncated toward zero from component * 1000 (+ 1000 for x and y) taken in
/// double, and the fields are ORed unmasked, so out-of-range values spill into
/// the fields above. A field that is not a finite number below 2^63 in
/// magnitude counts as 0.
PackedNormal packNormal(float x, float y, float z);

#endif  // SECTORMAP_TERRAIN_NORMALS_H_
