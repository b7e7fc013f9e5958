#ifndef SECTORMAP_TERRAIN_FILL_NODATA_H_
#define SECTORMAP_TERRAIN_FILL_NODATA_H_

// "/nodata fill": the holes of a picture of world heights filled from
// their rims, so that a hole becomes neither a pit nor a cliff.

#include <cstdint>

/// How far a hole is filled from its rim: gdal_fillnodata's default.
constexpr uint32_t kFillDistance = 100;

/// Fills every NaN sample of `samples` (`width` x `height`, row by row)
/// that has a sample with data within `maxDistance` pixels: in each of the
/// four quadrants around it the nearest sample with data is found (looking
/// up and down every column within reach), and the sample becomes their
/// mean weighted by the inverse square of their distances. Only samples
/// that had data are read, so the result does not depend on the order.
/// No smoothing follows (gdal_fillnodata's default of 0 iterations).
/// Samples farther than `maxDistance` from any data stay NaN. Returns how
/// many were filled.
uint64_t fillNoData(float* samples, uint32_t width, uint32_t height, uint32_t maxDistance = kFillDistance);

#endif  // SECTORMAP_TERRAIN_FILL_NODATA_H_
