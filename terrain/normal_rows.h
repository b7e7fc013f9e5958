#ifndef SECTORMAP_TERRAIN_NORMAL_ROWS_H_
#define SECTORMAP_TERRAIN_NORMAL_ROWS_H_

#include <cstdint>

#include "terrain/normals.h"

// The arithmetic of the normal rebuild on one vertex row at a time, apart
// from the map's addressing: the rebuild gathers each row's first words and
// world heights into plain arrays, and these kernels turn them into packed
// normals.
//
// The portable kernel (rowNormal) and the vector kernels (interiorNormals)
// keep the double-then-round model to the bit. Positions, cross products,
// sums of squares and the packing are evaluated in double as the model
// says. Height differences, quotients, square roots and sums of normals are
// evaluated in float:
// for float operands, IEEE double has more than 2 * 24 + 2 bits, so
// rounding the exact result first to double and then to float gives the
// same float as rounding it once (double rounding is innocuous for
// addition, subtraction, division and square root at that precision; this
// holds for results in the subnormal and overflow ranges too). The tests
// check this, and compare every kernel with a straightforward evaluation of
// the model.

/// The rows around vertex row `y` of a map `width` vertices wide.
struct NormalRows {
  const float* above = nullptr;     ///< world heights of row y - 1; null when y = 0
  const float* centre = nullptr;    ///< world heights of row y
  const float* below = nullptr;     ///< world heights of row y + 1; null on the last row
  const uint32_t* words = nullptr;  ///< first words (offsets, height) of row y
  int64_t y = 0;
  int64_t width = 0;
};

/// The packed normal of vertex x of the row, for any x from 0 to width - 1,
/// with as many quadrants as lie inside the map.
PackedNormal rowNormal(const NormalRows& rows, int64_t x);

/// The code that does the rebuild's arithmetic, slowest first; every choice
/// gives the same words. A vector unit the processor lacks is replaced by
/// the next slower.
enum class NormalKernel {
  kPortable,  ///< plain C++ for every vertex (rowNormal)
  kAvx2,      ///< eight vertices at a time, doubles in pairs of AVX registers
  kAvx512,    ///< eight vertices at a time, doubles in AVX-512 registers
  kFastest,   ///< the best this processor has
};

/// The fastest kernel this processor runs: kAvx512, kAvx2 or kPortable.
NormalKernel fastestKernel();

/// Writes to out[0 ...] the packed normals of the `count` vertices from
/// column `first` on of a row with rows above and below, eight at a time
/// with `kernel` (kAvx2 or kAvx512, at most fastestKernel()); every vertex
/// must have all four quadrants (1 <= first and first + count <= width - 1).
/// Returns how many it wrote: `count`, or 0 when `count` is below 8 or
/// `kernel` is no vector kernel; the caller does the rest with rowNormal.
int64_t interiorNormals(NormalKernel kernel, const NormalRows& rows, int64_t first, int64_t count,
                        PackedNormal* out);

/// Writes the first words (offsets, height) of the `count` cells from
/// `cells` to words[0 ...] and their world heights (worldHeightOf) to
/// heights[0 ...], eight at a time with `kernel` where it is a vector kernel
/// the processor has (at most fastestKernel()). The normals beside the first
/// words are not looked at: another thread may be writing them.
void readCells(NormalKernel kernel, const TerrainVertex* cells, int64_t count, float heightScale, uint32_t* words,
               float* heights);

#endif  // SECTORMAP_TERRAIN_NORMAL_ROWS_H_
