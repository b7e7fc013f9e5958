#ifndef SECTORMAP_TERRAIN_PICTURE_IMPORT_H_
#define SECTORMAP_TERRAIN_PICTURE_IMPORT_H_

// The one path of every import of a picture onto the vertex grid ("/gl",
// "/gl16", "/gw", and the float formats after them):
//
//   reader (image/)  --rows-->  PictureCollector  --finish-->  CoveredSamples  --apply-->  map
//
// The collector is the RowSink a reader delivers to. Told the picture's
// shape, it decides what lands on the target (the "/region" rectangle, or
// the whole grid) and keeps only that: with "/resample off", or a picture
// of the target's size, pixel (i, j) goes to vertex (x + i, y + j) and only
// the rows and columns that land are kept, as 16-bit heights; with another
// mode the whole picture is kept as it came (16-bit heights and colours as
// floats, which hold them exactly; the values of a float format as
// doubles), refused before anything is allocated when it has more than
// kMaxResampleFactor times the target's samples or would take more than
// kMaxResampleBytes, and fitted to the target at the end, corner to corner,
// in double precision.
//
// Samples may come as 16-bit heights, as doubles (NaN for "no data") or as
// BMP colours, each with an optional coverage (alpha): see
// image/sample_rows.h. The values of a float format become heights by the
// importer's ValueRule; each height is rounded to nearest and clamped to
// 0..65535 last: after the rule, and after the interpolation when
// resampling, so that a value outside the map's range still pulls its
// neighbours as far as the file says. What the collector yields is, for
// every vertex of the target, a height and a weight: 65535 sets the vertex,
// 0 leaves it as it is, values between blend old and new linearly, rounded
// to nearest. A NaN sample, or a resampled vertex that one reaches with a
// weight other than 0, gets weight 0. Nothing is applied until the whole
// file has been read, so a refused file leaves the map as it was.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/sample_rows.h"
#include "map/terrain_map.h"
#include "platform/warnings.h"
#include "terrain/import_settings.h"

/// A resampled picture may hold at most this many times the target's samples.
constexpr uint64_t kMaxResampleFactor = 64;
/// ... and at most this many bytes while it waits to be resampled.
constexpr uint64_t kMaxResampleBytes = uint64_t{4} << 30;

/// The full weight: the vertex takes the new height.
constexpr uint16_t kFullWeight = 65535;

/// What a picture's colours mean.
enum class PictureMeaning {
  kHeights,  ///< heights (or BMP gray: (blue + green + red) div 3 x 256)
  kWater,    ///< BMP water: a pure-blue pixel is water of height blue x 256, any other is left alone
};

/// True for a pixel (blue, green, red) that is water: pure blue, red 0,
/// green 0, blue not 0.
inline bool isWaterPixel(const uint8_t* bgr) { return bgr[0] != 0 && bgr[1] == 0 && bgr[2] == 0; }

/// Heights and weights for the vertices of `rect`, row by row.
struct CoveredSamples {
  VertexRect rect;
  std::vector<uint16_t> heights;  ///< rect.width x rect.height
  std::vector<uint16_t> weights;  ///< the same count, or empty when every vertex is set
};

/// The height a vertex of height `old` gets from a new height `value` with
/// `weight`: round((old x (65535 - weight) + value x weight) / 65535).
inline uint16_t blendedHeight(uint16_t old, uint16_t value, uint16_t weight) {
  const uint64_t sum = uint64_t{old} * (kFullWeight - weight) + uint64_t{value} * weight;
  return static_cast<uint16_t>((2 * sum + kFullWeight) / (2 * uint64_t{kFullWeight}));
}

/// How the values of a float picture (SampleRow::values) become heights:
/// `count` values turned in place into heights in height units, unrounded
/// (a NaN stays NaN). Applied to each sample as it arrives, or under
/// resampling to each interpolated value, before the height is rounded and
/// clamped; called from several threads at once. Empty: the values are
/// heights already.
using ValueRule = std::function<void(double* values, uint64_t count)>;

/// The value of a sample at source position `s` (0 to count - 1) of a row
/// of `count` samples, from the taps and weights that `mode` gives; the
/// taps are clamped to the row. Up to 4 taps; returns how many.
int resampleTaps(ResampleMode mode, double s, uint32_t count, uint32_t taps[4], double weights[4]);

/// The source position of target sample `t` of `targetCount`, corner to
/// corner: t x (sourceCount - 1) / (targetCount - 1), 0 for one sample.
double sourcePosition(uint32_t t, uint32_t targetCount, uint32_t sourceCount);

/// A target row as resamplePlane hands it over: its values may be changed
/// in place.
using ResampledRow = std::function<void(uint32_t y, double* values)>;

/// Fits `source`, `width` x `height` samples, to `targetWidth` x
/// `targetHeight` by `mode`, separably (each row across, then down), in
/// double precision, and hands every target row to `row` unrounded. A tap
/// of weight 0 is left out of its sum, so that a NaN there does not reach
/// the vertex. Rows are made on every core; `row` is called from several
/// threads at once, for different rows.
void resamplePlane(const float* source, uint32_t width, uint32_t height, uint32_t targetWidth,
                   uint32_t targetHeight, ResampleMode mode, const ResampledRow& row);
void resamplePlane(const double* source, uint32_t width, uint32_t height, uint32_t targetWidth,
                   uint32_t targetHeight, ResampleMode mode, const ResampledRow& row);

/// Collects what a picture gives the target of `settings` on `map`.
class PictureCollector {
 public:
  /// `rule` turns the values of a float format into heights (empty for
  /// the other formats).
  PictureCollector(const TerrainMap& map, const ImportSettings& settings, PictureMeaning meaning,
                   ValueRule rule = {});

  /// The sink for the reader; it refers to this collector.
  RowSink sink();

  /// After a successful read: resamples if needed and hands over the
  /// samples; it cannot fail.
  void finish(CoveredSamples* out);

  /// The warning of a picture of another size than its target under
  /// "/resample off" (empty when none).
  std::string sizeWarning() const;

  /// After finish: the vertices whose height was clamped to 0 or 65535
  /// (those without data aside).
  uint64_t clampedCount() const { return clamped_; }

 private:
  Result<KeptRows> begin(const PictureShape& shape);
  void row(uint32_t y, const SampleRow& row);

  const TerrainMap& map_;
  ImportSettings settings_;
  PictureMeaning meaning_;
  VertexRect target_;
  PictureShape shape_;
  bool resampling_ = false;
  bool weighted_ = false;
  bool mayHoldNoData_ = false;  // a NaN sample arrived
  ValueRule rule_;
  uint64_t clamped_ = 0;
  std::vector<double> ruled_;  // a row of values after the rule
  CoveredSamples covered_;
  VertexRect coveredRect_;  // what finish() handed over
  // The whole picture while it waits to be resampled, the values of a float
  // format as doubles (sourceValues_), anything else as floats; left
  // uninitialised, since every row arrives before it is read.
  std::unique_ptr<float[]> sourceHeights_, sourceWeights_;
  std::unique_ptr<double[]> sourceValues_;
};

/// Gives every vertex of `covered` its new ground height (blended by its
/// weight), keeping its normal; offsets are kept with `keepOffsets`, else
/// set to 0 where a height was set. Seam copies follow.
void applyGroundHeights(TerrainMap& map, const CoveredSamples& covered, bool keepOffsets);

/// Rebuilds the normals an import of `covered` may have changed: every
/// normal for a whole-map region, else those of the rectangle grown by one
/// vertex on each side (clipped), which is bit for bit what a full rebuild
/// gives when the other normals matched their heights.
void rebuildNormalsAfter(TerrainMap& map, const ImportSettings& settings, const CoveredSamples& covered);

/// Reads a picture for the ground of `map`: what "/gl16" does once its
/// file is open, for any reader. `read` delivers the picture into the sink
/// it is given (a failed status refuses the picture; what it warns of goes
/// to its `warning`). On success the heights are applied
/// (offsets kept with `keepOffsets`, else 0 where set), the normals rebuilt
/// as rebuildNormalsAfter does, and `warnings` (when given) gets the size
/// warning and the reader's. On a failure the map is
/// unchanged. `heightsSet` (when given) gets the
/// number of vertices whose height the picture set or blended. A float
/// format gives its `rule` (see ValueRule); `clamped` (when given) gets the
/// number of vertices whose height was clamped.
Status importGroundRows(TerrainMap& map, const ImportSettings& settings, bool keepOffsets,
                        const std::function<Status(const RowSink& sink, Warnings* warnings)>& read,
                        Warnings* warnings, uint64_t* heightsSet = nullptr, const ValueRule& rule = {},
                        uint64_t* clamped = nullptr);

/// The vertices of `covered` that take a new height (weight above 0).
uint64_t coveredHeightCount(const CoveredSamples& covered);

#endif  // SECTORMAP_TERRAIN_PICTURE_IMPORT_H_
