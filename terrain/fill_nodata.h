#ifndef SECTORMAP_TERRAIN_FILL_NODATA_H_
#define SECTORMAP_TERRAIN_FILL_NODATA_H_

// "/nodata fill": the holes of a picture of world heights filled from
// their rims, so that a hole becomes neither a pit nor a cliff.

#include <cstdint>

/// How far a hole is filled from its rim: gdal_fillnodata's default.
constexpr uint32_t kFillDistance = 100;
/// How many times the filled samples are smoothed after: gdal_fillnodata's
/// default of none leaves creases where the nearest rim sample of a quadrant
/// changes, steeper than the model around the hole; 20 passes of a 3 x 3
/// mean leave none.
constexpr uint32_t kFillSmoothing = 20;

/// Fills every NaN sample of `samples` (`width` x `height`, row by row)
/// that has a sample with data within `maxDistance` pixels: in each of the
/// four quadrants around it the nearest sample with data is found (looking
/// up and down every column within reach), and the sample becomes their
/// mean weighted by the inverse square of their distances (only samples
/// that had data are read, so the result does not depend on the order);
/// then the filled samples are smoothed `smoothing` times, each becoming
/// the mean of the 3 x 3 samples with data around it, as
/// gdal_fillnodata -si does.
/// Samples farther than `maxDistance` from any data stay NaN. Returns how
/// many were filled.
uint64_t fillNoData(float* samples, uint32_t width, uint32_t height, uint32_t maxDistance = kFillDistance,
                    uint32_t smoothing = kFillSmoothing);
/// The same for samples held as doubles (those a float does not hold).
uint64_t fillNoData(double* samples, uint32_t width, uint32_t height, uint32_t maxDistance = kFillDistance,
                    uint32_t smoothing = kFillSmoothing);

#endif  // SECTORMAP_TERRAIN_FILL_NODATA_H_
