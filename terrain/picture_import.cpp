/*
 * Takes a picture row by row and turns it into heights with optional weights on a rectangle of map
 * vertices. PictureCollector hands a sink to the reader: begin() fixes the target rectangle and
 * chooses between storing samples directly and buffering the whole source, row() fills the chosen
 * buffers, and finish() resamples if needed and moves the result out as CoveredSamples. The free
 * functions below it write those samples into the ground layer and rebuild the normals they
 * affect. importGroundRows() runs the chain for ground pictures, and a weight of 0 marks, from
 * start to end, a vertex that must stay as it is.
 */
#include "terrain/picture_import.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "map/vertex_rows.h"
#include "platform/parallel_for.h"
#include "platform/messages.h"
#include "terrain/covered_ground.h"
#include "terrain/rebuild_normals.h"

namespace {

// The weight of an alpha sample `a` of 0 to `alphaMax`, in 0 to 65535: an
// 8-bit alpha is a x 257 (the same fraction), a 16-bit one as it is.
uint16_t alphaWeight(uint16_t a, uint32_t alphaMax) {
  // The three branches agree at both ends: 0 gives 0 and alphaMax gives 65535. alphaMax must not
  // be 0, as the last branch divides by it.
  if (alphaMax == 65535) return a;
  if (alphaMax == 255) return static_cast<uint16_t>(a * 257u);
  // Adding half the divisor rounds to nearest. With alphaMax 1023 and a = 512, (33553920 + 511) /
  // 1023 gives 32800, where plain division would give 32799. The product needs 64 bits, since a x
  // 65535 plus the half can pass 32 bits.
  return static_cast<uint16_t>((uint64_t{a} * 65535 + alphaMax / 2) / alphaMax);
}

// A height from a double: rounded to nearest (halves away from 0), then
// clamped to 0..65535.
uint16_t roundedHeight(double v) {
  const double r = std::round(v);
  // Written as a negated comparison so that NaN also gives 0; converting a NaN to an integer would
  // be undefined.
  if (!(r > 0)) return 0;
  if (r >= 65535) return 65535;
  return static_cast<uint16_t>(r);
}

// True when `v` (not NaN) rounds outside 0..65535.
bool isClamped(double v) {
  // Tests the rounded value, so it agrees with roundedHeight(): 65535.4 and -0.4 still land in
  // range and are not clamped, while 65535.5 becomes 65536 and is.
  const double r = std::round(v);
  return r < 0 || r > 65535;
}

// Sample x of `row` as a height (double) and a weight, by `meaning`.
inline void sampleAt(const SampleRow& row, uint32_t x, PictureMeaning meaning, uint32_t alphaMax, double* height,
                     uint16_t* weight) {
  // Exactly one source is used, in the order heights, values, colour bytes. The weight starts full
  // and is only lowered by no data, by a pixel that is not water, or by alpha.
  uint16_t w = kFullWeight;
  if (row.heights != nullptr) {
    *height = row.heights[x];
  } else if (row.values != nullptr) {
    *height = row.values[x];
    // The height stays NaN here. The weight of 0 is what tells the caller to ignore it.
    if (std::isnan(*height)) w = 0;
  } else {
    // The offset is taken in 64 bits, because 3 * x can pass 32 bits for a very wide row.
    const uint8_t* bgr = row.bgr + 3 * uint64_t{x};
    // Water takes its height from the first byte alone. Otherwise the mean of the three bytes is
    // an integer division before the scaling, so 10, 10, 12 gives 32 / 3 = 10 and a height of
    // 2560.
    if (meaning == PictureMeaning::kWater) {
      const bool water = isWaterPixel(bgr);
      *height = water ? bgr[0] * 256.0 : 0.0;
      if (!water) w = 0;
    } else {
      *height = (bgr[0] + bgr[1] + bgr[2]) / 3 * 256.0;
    }
  }
  // A weight already 0 is kept, so an opaque alpha cannot bring back a sample without data or a
  // pixel that is not water.
  if (row.alpha != nullptr && w != 0) w = alphaWeight(row.alpha[x], alphaMax);
  *weight = w;
}

}  // namespace

// Maps the first target sample to the first source sample and the last to the last, with even
// steps between. For 5 targets over 9 sources, t = 2 gives 2 * 8 / 4 = 4. With a single sample on
// either side there is no step to divide by, and the position is 0.
double sourcePosition(uint32_t t, uint32_t targetCount, uint32_t sourceCount) {
  if (targetCount <= 1 || sourceCount <= 1) return 0.0;
  return static_cast<double>(t) * static_cast<double>(sourceCount - 1) / static_cast<double>(targetCount - 1);
}

// Fills taps and weights with the source samples that make up position s and returns how many
// entries are valid: 1, 2 or 4. The number depends only on mode and count, not on s, which lets
// resampleSamples() keep one count for a whole row.
int resampleTaps(ResampleMode mode, double s, uint32_t count, uint32_t taps[4], double weights[4]) {
  const auto last = static_cast<int64_t>(count) - 1;
  if (count <= 1 || mode == ResampleMode::kOff || mode == ResampleMode::kNearest) {
    // Halves go to the higher sample: s = 2.5 takes sample 3. The upper bound is raised to 0 for
    // an empty source, because clamp needs its bounds in order.
    taps[0] = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(s + 0.5)), 0, last < 0 ? 0 : last));
    weights[0] = 1.0;
    return 1;
  }
  int64_t i = static_cast<int64_t>(std::floor(s));
  double f = s - static_cast<double>(i);
  // At or past the last sample the fraction is dropped, so the full weight falls on the last
  // sample itself.
  if (i >= last) {
    i = last;
    f = 0.0;
  }
  // Neighbours beyond either end repeat the edge sample, so taps may hold the same index more than
  // once.
  auto at = [&](int64_t k) { return static_cast<uint32_t>(std::clamp<int64_t>(k, 0, last)); };
  if (mode == ResampleMode::kLinear) {
    taps[0] = at(i);
    taps[1] = at(i + 1);
    weights[0] = 1.0 - f;
    weights[1] = f;
    return 2;
  }
  // Catmull-Rom: the cubic through the four samples around s whose slopes
  // at the middle two are their neighbours' differences halved.
  for (int k = 0; k < 4; ++k) taps[k] = at(i - 1 + k);
  // The four weights add up to 1. At f = 0.5 they are -0.0625, 0.5625, 0.5625 and -0.0625; at f =
  // 0 only the second counts, so source samples are reproduced exactly. The negative outer weights
  // let a result overshoot its inputs, which is why the results are clamped when stored.
  weights[0] = ((-f + 2.0) * f - 1.0) * f / 2.0;
  weights[1] = ((3.0 * f - 5.0) * f * f + 2.0) / 2.0;
  weights[2] = ((-3.0 * f + 4.0) * f + 1.0) * f / 2.0;
  weights[3] = (f - 1.0) * f * f / 2.0;
  return 4;
}

namespace {

// Resamples in two passes, across each needed source row and then down between those rows, and
// hands each finished target row to `row`. The callback runs inside the parallel loop, so it must
// cope with calls from several threads, each for a different row. If any side is 0 it is never
// called.
template <typename Sample>
void resampleSamples(const Sample* source, uint32_t width, uint32_t height, uint32_t targetWidth,
                     uint32_t targetHeight, ResampleMode mode, const ResampledRow& row) {
  if (width == 0 || height == 0 || targetWidth == 0 || targetHeight == 0) return;
  // The taps across are the same for every row.
  std::vector<uint32_t> xTaps(4 * uint64_t{targetWidth});
  std::vector<double> xWeights(4 * uint64_t{targetWidth});
  int xCount = 1;
  for (uint32_t t = 0; t < targetWidth; ++t)
    xCount = resampleTaps(mode, sourcePosition(t, targetWidth, width), width, &xTaps[4 * uint64_t{t}],
                          &xWeights[4 * uint64_t{t}]);
  // Target rows are shared out in blocks; each block keeps the few source
  // rows, resampled across, that its target rows need, as they go down.
  parallelFor(targetHeight, 64, defaultThreadCount(), [&](uint64_t begin, uint64_t end) {
    // A target row needs at most 4 distinct source rows, so with 8 slots at least 4 are always
    // free for replacement and the search below cannot fail.
    constexpr int kSlots = 8;
    int64_t slotRow[kSlots];
    std::vector<double> slots[kSlots];
    for (int k = 0; k < kSlots; ++k) {
      // -1 marks an empty slot; no tap can equal it, as the comparison is made in 64 bits.
      slotRow[k] = -1;
      slots[k].resize(targetWidth);
    }
    // Refilled from the slots for each target row, so the callback may overwrite the line it is
    // given without disturbing the cached source rows.
    std::vector<double> done(targetWidth);
    for (uint64_t ty = begin; ty < end; ++ty) {
      uint32_t yTaps[4];
      double yWeights[4];
      const int yCount = resampleTaps(mode, sourcePosition(static_cast<uint32_t>(ty), targetHeight, height), height,
                                      yTaps, yWeights);
      const double* across[4];
      for (int k = 0; k < yCount; ++k) {
        int found = -1;
        for (int s = 0; s < kSlots && found < 0; ++s)
          if (slotRow[s] == yTaps[k]) found = s;
        if (found < 0) {
          // A slot that no tap of this row uses: the rows only go down.
          for (int s = 0; s < kSlots && found < 0; ++s) {
            // Checked against all taps of this target row, not just those handled so far: across[]
            // may already point into a slot of an earlier tap, and a later tap may still be cached
            // from the row before.
            bool used = false;
            for (int q = 0; q < yCount; ++q) used = used || slotRow[s] == yTaps[q];
            if (!used) found = s;
          }
          const Sample* src = source + uint64_t{yTaps[k]} * width;
          double* dst = slots[found].data();
          // A tap of weight 0 is left out: a NaN there must not reach the
          // vertex (0 x NaN is NaN).
          for (uint32_t t = 0; t < targetWidth; ++t) {
            const uint32_t* tx = &xTaps[4 * uint64_t{t}];
            const double* wx = &xWeights[4 * uint64_t{t}];
            double v = 0.0;
            for (int q = 0; q < xCount; ++q)
              if (wx[q] != 0) v += wx[q] * static_cast<double>(src[tx[q]]);
            dst[t] = v;
          }
          slotRow[found] = yTaps[k];
        }
        across[k] = slots[found].data();
      }
      double* dst = done.data();
      for (uint32_t t = 0; t < targetWidth; ++t) {
        double v = 0.0;
        // A source row of weight 0 is skipped for the same reason as a sample of weight 0 across:
        // its NaN or infinity would spoil the sum.
        for (int k = 0; k < yCount; ++k)
          if (yWeights[k] != 0) v += yWeights[k] * across[k][t];
        dst[t] = v;
      }
      row(static_cast<uint32_t>(ty), dst);
    }
  });
}

}  // namespace

void resamplePlane(const float* source, uint32_t width, uint32_t height, uint32_t targetWidth,
                   uint32_t targetHeight, ResampleMode mode, const ResampledRow& row) {
  resampleSamples(source, width, height, targetWidth, targetHeight, mode, row);
}

void resamplePlane(const double* source, uint32_t width, uint32_t height, uint32_t targetWidth,
                   uint32_t targetHeight, ResampleMode mode, const ResampledRow& row) {
  resampleSamples(source, width, height, targetWidth, targetHeight, mode, row);
}

PictureCollector::PictureCollector(const TerrainMap& map, const ImportSettings& settings, PictureMeaning meaning,
                                   ValueRule rule)
    : map_(map), settings_(settings), meaning_(meaning), rule_(std::move(rule)) {
  // A water pixel is a colour test: it is never blended with another.
  if (meaning == PictureMeaning::kWater && settings_.resample != ResampleMode::kOff)
    settings_.resample = ResampleMode::kNearest;
}

// The callbacks hold a pointer to this collector, so it must stay alive and in place while the
// sink is in use. The reader has to call begin before any row.
RowSink PictureCollector::sink() {
  RowSink s;
  s.begin = [this](const PictureShape& shape) { return begin(shape); };
  s.row = [this](uint32_t y, const SampleRow& r) { row(y, r); };
  return s;
}

// Sets up the target and the buffers, and must succeed before row() is called. The region is
// resolved first, since both the choice of path and the size limit depend on it.
Result<KeptRows> PictureCollector::begin(const PictureShape& shape) {
  shape_ = shape;
  const Result<VertexRect> region = regionRect(map_, settings_.region);
  if (!region.ok()) return region.failure();
  target_ = region.value();
  // Water always needs weights, even without alpha, because pixels that are not water get weight
  // 0.
  weighted_ = shape.alphaMax != 0 || meaning_ == PictureMeaning::kWater;
  const bool sameSize = shape.width == target_.width && shape.height == target_.height;
  // A picture of exactly the target's size skips resampling, which would only reproduce its
  // samples, and so avoids holding the source.
  resampling_ = settings_.resample != ResampleMode::kOff && !sameSize && shape.width > 0 && shape.height > 0 &&
                target_.width > 0 && target_.height > 0;
  if (!resampling_) {
    // The picture is laid on the target's first corner and cut to the smaller size on each side:
    // 100 x 50 pixels on an 80 x 60 region cover 80 x 50 vertices.
    covered_.rect = VertexRect{target_.x, target_.y, std::min(shape.width, target_.width),
                               std::min(shape.height, target_.height)};
    const uint64_t count = uint64_t{covered_.rect.width} * covered_.rect.height;
    covered_.heights.assign(count, 0);
    if (weighted_) covered_.weights.assign(count, 0);
    return keptWithin(shape, 0, covered_.rect.height, covered_.rect.width);
  }
  const uint64_t samples = uint64_t{shape.width} * shape.height;
  const uint64_t targetSamples = uint64_t{target_.width} * target_.height;
  // The values of a float format are held as the file gives them.
  const bool values = static_cast<bool>(rule_);
  // Per sample this is 8 bytes for values or 4 for heights, plus 4 for a weight. The limits are
  // checked before the buffers are allocated.
  const uint64_t bytes = samples * (values ? sizeof(double) : sizeof(float)) + (weighted_ ? samples * sizeof(float) : 0);
  if (samples > kMaxResampleFactor * targetSamples || bytes > kMaxResampleBytes) {
    return Failure{FailureCode::kTooLarge,
                   "the picture is " + decimal(shape.width) + " x " + decimal(shape.height) + " pixels (" +
                       decimal(samples) + " samples, " + decimal(bytes) +
                       " bytes to resample), more than resampling takes for a target of " + decimal(target_.width) +
                       " x " + decimal(target_.height) + " vertices: at most " + decimal(kMaxResampleFactor) +
                       " times its samples (" + decimal(kMaxResampleFactor * targetSamples) + ") and " +
                       decimal(kMaxResampleBytes) + " bytes; scale it down first"};
  }
  covered_.rect = target_;
  if (values) {
    // These arrays start uninitialised, so every source row has to arrive through row() before
    // finish() reads them.
    sourceValues_.reset(new double[samples]);
  } else {
    sourceHeights_.reset(new float[samples]);
  }
  if (weighted_) sourceWeights_.reset(new float[samples]);
  return keptWithin(shape, 0, shape.height, shape.width);
}

// Stores one row on the path begin() chose. Here y indexes the buffers without a check, so it must
// lie below the covered height, or below the picture's height when resampling.
void PictureCollector::row(uint32_t y, const SampleRow& r) {
  if (!resampling_) {
    const uint32_t width = covered_.rect.width;
    uint16_t* heights = covered_.heights.data() + uint64_t{y} * width;
    // The values of a float format become heights by the rule first.
    const double* ruled = nullptr;
    // The rule works in place and the reader's row is const, so the covered part is copied first.
    // The copy's buffer is a member, reused from row to row.
    if (r.values != nullptr && rule_) {
      ruled_.assign(r.values, r.values + width);
      rule_(ruled_.data(), width);
      ruled = ruled_.data();
    }
    for (uint32_t x = 0; x < width; ++x) {
      double h;
      uint16_t w;
      sampleAt(r, x, meaning_, shape_.alphaMax, &h, &w);
      if (ruled != nullptr) {
        h = ruled[x];
        // The rule itself may turn a number into NaN, which then counts as no data too. A NaN from
        // the file keeps the weight 0 set by sampleAt(), whatever the rule makes of it.
        if (std::isnan(h)) w = 0;
      }
      if (w != kFullWeight && !weighted_) {
        // A "no data" sample in a picture without alpha: weights from here on.
        weighted_ = true;
        covered_.weights.assign(covered_.heights.size(), kFullWeight);
      }
      // Only values of a float format that will be used are counted; a sample of weight 0 changes
      // no vertex.
      if (w != 0 && r.values != nullptr && isClamped(h)) ++clamped_;
      heights[x] = w == 0 ? 0 : roundedHeight(h);
      if (weighted_) covered_.weights[uint64_t{y} * width + x] = w;
    }
    return;
  }
  const uint32_t width = shape_.width;
  const uint64_t at = uint64_t{y} * width;
  if (sourceValues_ != nullptr) {
    // As the file gives them, no data (NaN) included: the rule, the rounding
    // and the clamp come after the interpolation.
    double* values = sourceValues_.get() + at;
    for (uint32_t x = 0; x < width; ++x) {
      double h;
      uint16_t w;
      sampleAt(r, x, meaning_, shape_.alphaMax, &h, &w);
      // Raw values go in unchanged. Rows of another kind are stored as the heights sampleAt()
      // gives, so the buffer is filled either way.
      values[x] = r.values != nullptr ? r.values[x] : h;
      mayHoldNoData_ = mayHoldNoData_ || std::isnan(values[x]);
      if (weighted_) sourceWeights_[at + x] = w;
    }
    return;
  }
  float* heights = sourceHeights_.get() + at;
  // The plain case needs no weight or NaN test per sample, and a float holds every 16-bit height
  // exactly.
  if (r.heights != nullptr && r.alpha == nullptr && !weighted_) {
    for (uint32_t x = 0; x < width; ++x) heights[x] = r.heights[x];
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    double h;
    uint16_t w;
    sampleAt(r, x, meaning_, shape_.alphaMax, &h, &w);
    // No data stays NaN, so that every vertex it reaches is left alone.
    const bool missing = r.values != nullptr && std::isnan(r.values[x]);
    mayHoldNoData_ = mayHoldNoData_ || missing;
    heights[x] = static_cast<float>(missing ? r.values[x] : h);
    if (weighted_) sourceWeights_[at + x] = w;
  }
}

// Completes the samples and moves them to `out`, leaving the collector's own copy empty. Call it
// once, after the last row; sizeWarning() and the clamped count are meant to be read afterwards.
void PictureCollector::finish(CoveredSamples* out) {
  if (resampling_) {
    const VertexRect& t = covered_.rect;
    const uint64_t count = uint64_t{t.width} * t.height;
    covered_.heights.assign(count, 0);
    if (weighted_) covered_.weights.assign(count, kFullWeight);
    // A vertex that a no-data sample reaches stays as it is; so does one
    // whose interpolation meets infinities of both signs, which has no
    // value. Looked for where either can happen: a NaN arrived, or the
    // values of a float format.
    const bool values = sourceValues_ != nullptr;
    // One byte per vertex, not vector<bool>, since threads mark neighbouring vertices at the same
    // time and packed bits would share a word. It stays empty when no NaN can occur.
    std::vector<uint8_t> missing(mayHoldNoData_ || values ? count : 0, 0);
    std::atomic<uint64_t> clamped{0};
    auto heightsRow = [&](uint32_t y, double* line) {
      const uint64_t at = uint64_t{y} * t.width;
      // The rule sees the interpolated values, in the line buffer that it may overwrite. A NaN it
      // produces is caught by the test below like any other.
      if (rule_ && values) rule_(line, t.width);
      uint64_t n = 0;
      for (uint32_t x = 0; x < t.width; ++x) {
        if (!missing.empty() && std::isnan(line[x])) {
          missing[at + x] = 1;
          continue;
        }
        if (values && isClamped(line[x])) ++n;
        covered_.heights[at + x] = roundedHeight(line[x]);
      }
      // Added once per row, so the threads rarely touch the shared counter.
      clamped += n;
    };
    if (values) {
      resamplePlane(sourceValues_.get(), shape_.width, shape_.height, t.width, t.height, settings_.resample,
                    heightsRow);
    } else {
      resamplePlane(sourceHeights_.get(), shape_.width, shape_.height, t.width, t.height, settings_.resample,
                    heightsRow);
    }
    clamped_ = clamped;
    if (weighted_) {
      // Weights are interpolated on their own with the same taps as the heights. Halfway between
      // 65535 and 0, linear mode gives 32767.5, stored as 32768; cubic overshoot is clamped by
      // roundedHeight().
      resamplePlane(sourceWeights_.get(), shape_.width, shape_.height, t.width, t.height, settings_.resample,
                    [&](uint32_t y, double* line) {
                      uint16_t* weights = covered_.weights.data() + uint64_t{y} * t.width;
                      for (uint32_t x = 0; x < t.width; ++x) weights[x] = roundedHeight(line[x]);
                    });
    }
    // This has to follow the weight pass, which would otherwise overwrite the zeros. A picture
    // without alpha gets its weights only now, and only if some vertex is missing.
    if (std::find(missing.begin(), missing.end(), 1) != missing.end()) {
      if (covered_.weights.empty()) covered_.weights.assign(count, kFullWeight);
      for (uint64_t i = 0; i < count; ++i)
        if (missing[i] != 0) covered_.weights[i] = 0;
    }
    sourceHeights_.reset();
    sourceValues_.reset();
    sourceWeights_.reset();
  }
  // Kept apart because covered_ is emptied below, while sizeWarning() still needs the rectangle.
  coveredRect_ = covered_.rect;
  *out = std::move(covered_);
  covered_ = CoveredSamples{};
}

// Describes a size mismatch when resampling is off, and is empty otherwise. It reads the rectangle
// saved by finish(), so it must come after that call.
std::string PictureCollector::sizeWarning() const {
  if (settings_.resample != ResampleMode::kOff) return "";
  if (settings_.region.whole()) return coverageWarning(map_, shape_.width, shape_.height);
  if (shape_.width == target_.width && shape_.height == target_.height) return "";
  auto s = [](uint64_t v) { return std::to_string(v); };
  const VertexRect& c = coveredRect_;
  std::string text = "the image is " + s(shape_.width) + " x " + s(shape_.height) + " pixels, the region " +
                     s(target_.width) + " x " + s(target_.height) + " vertices: ";
  // Returning here also keeps the `- 1` below from wrapping. The ranges are inclusive: 80 columns
  // from 10 read as 10 to 89.
  if (c.width == 0 || c.height == 0) return text + "no vertex was taken from it";
  text += "vertex columns " + s(c.x) + " to " + s(c.x + c.width - 1) + " of rows " + s(c.y) + " to " +
          s(c.y + c.height - 1) + " taken from it";
  if (shape_.width > target_.width || shape_.height > target_.height) text += ", its pixels beyond the region ignored";
  return text;
}

// Writes the covered heights into the ground layer, blending by weight. A vertex of weight 0 keeps
// its height and also its dx and dy, even when keepOffsets is false. Normals are not touched here;
// rebuildNormalsAfter() has to follow.
void applyGroundHeights(TerrainMap& map, const CoveredSamples& covered, bool keepOffsets) {
  if (map.sectors == nullptr || sectorCount(map) == 0) return;
  const VertexRect& r = covered.rect;
  if (r.width == 0 || r.height == 0) return;
  const bool weighted = !covered.weights.empty();
  forRowsInParallel(r.height, "importing ground", [&](uint64_t begin, uint64_t end) {
    for (uint64_t j = begin; j < end; ++j) {
      const uint64_t y = r.y + j;
      const uint16_t* heights = covered.heights.data() + j * r.width;
      const uint16_t* weights = weighted ? covered.weights.data() + j * r.width : nullptr;
      forEachHomeRun(map, y, r.x, uint64_t{r.x} + r.width, [&](const CellRun& run) {
        TerrainVertex* cells = map.sectors[run.block].groundLayer + run.cell;
        // run.x is a map column, while heights and weights are indexed from the left edge of the
        // covered rectangle.
        const uint64_t i0 = run.x - r.x;
        for (int64_t k = 0; k < run.count; ++k) {
          const uint64_t i = i0 + static_cast<uint64_t>(k);
          const uint16_t w = weights != nullptr ? weights[i] : kFullWeight;
          if (w == 0) continue;
          // Full weight stores the new height directly; only partial weights mix it with the one
          // already in the map.
          cells[k].height = w == kFullWeight ? heights[i] : blendedHeight(cells[k].height, heights[i], w);
          if (!keepOffsets) {
            cells[k].dx = 0;
            cells[k].dy = 0;
          }
        }
      });
      // Comes after all runs of the row, so that what is copied is the new state of the vertices.
      copyToSeams(map, 0, y, r.x, uint64_t{r.x} + r.width);
    }
  });
}

void rebuildNormalsAfter(TerrainMap& map, const ImportSettings& settings, const CoveredSamples& covered) {
  if (settings.region.whole()) {
    rebuildNormals(map);
    return;
  }
  const VertexRect& r = covered.rect;
  if (r.width == 0 || r.height == 0) return;
  // A changed height also tilts the ground at the vertices next to it, so the rectangle grows by
  // one on each side and is cut at the map's edges. Columns 10 to 14 become 9 to 15: x0 = 9, x1 =
  // 16. The far sums are taken in 64 bits so that they cannot wrap before the cut.
  const uint32_t x0 = r.x > 0 ? r.x - 1 : 0, y0 = r.y > 0 ? r.y - 1 : 0;
  const uint32_t x1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{r.x} + r.width + 1, map.vertsX));
  const uint32_t y1 = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{r.y} + r.height + 1, map.vertsY));
  rebuildNormalsIn(map, VertexRect{x0, y0, x1 - x0, y1 - y0});
}

// Counts the vertices an import sets: all of the rectangle without weights, otherwise those whose
// weight is not 0, however small.
uint64_t coveredHeightCount(const CoveredSamples& covered) {
  if (covered.weights.empty()) return uint64_t{covered.rect.width} * covered.rect.height;
  return static_cast<uint64_t>(
      std::count_if(covered.weights.begin(), covered.weights.end(), [](uint16_t w) { return w != 0; }));
}

Status importGroundRows(TerrainMap& map, const ImportSettings& settings, bool keepOffsets,
                        const std::function<Status(const RowSink& sink, Warnings* warnings)>& read,
                        Warnings* warnings, uint64_t* heightsSet, const ValueRule& rule, uint64_t* clamped) {
  PictureCollector collector(map, settings, PictureMeaning::kHeights, rule);
  Warnings note;
  // A failed read returns before anything is applied, so this function has not changed the map,
  // and the counts and warnings of the caller are left as they were.
  if (Status delivered = read(collector.sink(), &note); !delivered.ok()) return delivered;
  CoveredSamples covered;
  collector.finish(&covered);
  applyGroundHeights(map, covered, keepOffsets);
  if (heightsSet != nullptr) *heightsSet = coveredHeightCount(covered);
  if (clamped != nullptr) *clamped = collector.clampedCount();
  // Also when nothing was covered: an import promises normals that match
  // the heights, whatever the map held before.
  rebuildNormalsAfter(map, settings, covered);
  if (warnings != nullptr) {
    warnings->add(collector.sizeWarning());
    warnings->add(note);
  }
  return {};
}
