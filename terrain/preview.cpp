#include "terrain/preview.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <zlib.h>

#include "image/png_writer.h"
#include "map/vertex_rows.h"
#include "platform/parallel_for.h"
#include "platform/paths.h"
#include "platform/messages.h"
#include "terrain/water.h"

namespace {

// The one name "/preview" writes; a name without an extension gets PNG too.
constexpr NamedFormat kPreviewNames[] = {{".png", 0}};

// The picture is compressed fast: it is for looking at, and large (of the
// fast choices, RLE after the Sub filter came out quickest on a 256 x 256 map).
constexpr PngCompression kPreviewCompression{1, Z_RLE, PngFilter::kSub};

struct Rgb {
  float r, g, b;
};

Rgb mix(const Rgb& a, const Rgb& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Ground colour by height: green lowlands, brown slopes, pale tops, of
// nearly even brightness, so that the light shows the shape.
Rgb tintOf(uint16_t height) {
  struct Stop {
    float at;
    Rgb colour;
  };
  static constexpr Stop kStops[] = {
      {0.0f, {104, 146, 88}}, {0.35f, {142, 150, 96}}, {0.7f, {158, 134, 104}}, {1.0f, {164, 160, 152}}};
  const float t = static_cast<float>(height) / 65535.0f;
  for (size_t i = 1; i < std::size(kStops); ++i) {
    if (t <= kStops[i].at) {
      return mix(kStops[i - 1].colour, kStops[i].colour, (t - kStops[i - 1].at) / (kStops[i].at - kStops[i - 1].at));
    }
  }
  return kStops[std::size(kStops) - 1].colour;
}

// The tint at every 256th height, made once; heights between are
// interpolated. A table small enough to stay in the first cache: the
// picture of a large map asks for tens of millions of tints.
class TintTable {
 public:
  TintTable() {
    for (uint32_t i = 0; i < 257; ++i) at_[i] = tintOf(static_cast<uint16_t>(std::min<uint32_t>(i * 256, 65535)));
  }
  Rgb of(uint16_t height) const {
    const Rgb& a = at_[height >> 8];
    return mix(a, at_[(height >> 8) + 1], static_cast<float>(height & 0xFFu) * (1.0f / 256.0f));
  }

 private:
  Rgb at_[257];
};

// Water by its depth above the ground: pale where shallow, dark where deep
// (4096 height units and more), covering more of the ground the deeper it is.
constexpr Rgb kShallowWater{84, 160, 204};
constexpr Rgb kDeepWater{14, 42, 112};
constexpr float kDeepWaterDepth = 4096.0f;
// Vertices on a sector seam are darkened by this factor.
constexpr float kGridShade = 0.86f;

// The share of light that reaches every slope, the rest by its shade.
constexpr float kAmbient = 0.35f;

// Colours of one vertex row of the map.
class PreviewColours {
 public:
  PreviewColours(const TerrainMap& map, const PreviewStyle& style)
      : map_(map), style_(style), gain_(static_cast<float>(previewExposure(map, style))) {}

  // The colours of vertices x0 to x1 - 1 of row y, three floats (0 to 255)
  // each, into `rgb`.
  void row(uint32_t y, uint32_t x0, uint32_t x1, float* rgb) const {
    const int32_t lastTileX = static_cast<int32_t>(map_.vertsX) - 2;
    const int32_t tileY = std::min(static_cast<int32_t>(y), static_cast<int32_t>(map_.vertsY) - 2);
    const bool seamRow = y % kSectorCells == 0;
    forEachHomeRun(map_, y, x0, x1, [&](const CellRun& run) {
      const SectorBlock& home = map_.sectors[run.block];
      for (int64_t i = 0; i < run.count; ++i) {
        const auto x = static_cast<uint32_t>(run.x + static_cast<uint64_t>(i));
        const TerrainVertex& ground = home.groundLayer[run.cell + i];
        const float lit = std::min(1.0f, gain_ * multidirectionalShade(ground.normal, style_.exaggeration));
        const float shade = kAmbient + (1.0f - kAmbient) * lit;
        const Rgb tint = tints_.of(ground.height);
        Rgb c{tint.r * shade, tint.g * shade, tint.b * shade};
        uint64_t block;
        int32_t tile;
        tileOf(map_, std::min(static_cast<int32_t>(x), lastTileX), tileY, &block, &tile);
        if (shownWaterId(map_.sectors[block], tile) >= 0) {
          const TerrainVertex& water = home.waterLayer[run.cell + i];
          if (water.height > ground.height) {
            const float depth = std::min(1.0f, static_cast<float>(water.height - ground.height) / kDeepWaterDepth);
            c = mix(c, mix(kShallowWater, kDeepWater, depth), 0.55f + 0.45f * depth);
          }
        }
        if (style_.seams && (seamRow || x % kSectorCells == 0))
          c = {c.r * kGridShade, c.g * kGridShade, c.b * kGridShade};
        float* out = rgb + 3 * uint64_t{x - x0};
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
      }
    });
  }

 private:
  const TerrainMap& map_;
  const PreviewStyle style_;
  const float gain_;
  const TintTable tints_;
};

uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// The source pixels one picture pixel covers along an axis: [begin, end),
// the first and last of them only in part.
struct Span {
  uint32_t begin, end;
  float firstWeight, lastWeight;
  float total;  ///< the sum of the weights
};

std::vector<Span> spansOf(uint32_t sourceCount, uint32_t pictureCount) {
  std::vector<Span> spans(pictureCount);
  const double step = static_cast<double>(sourceCount) / pictureCount;
  for (uint32_t i = 0; i < pictureCount; ++i) {
    const double a = i * step, b = std::min<double>(sourceCount, (i + 1) * step);
    Span& s = spans[i];
    s.begin = static_cast<uint32_t>(a);
    s.end = std::min<uint32_t>(sourceCount, std::max<uint32_t>(s.begin + 1, static_cast<uint32_t>(std::ceil(b))));
    if (s.end - s.begin == 1) {
      s.firstWeight = s.lastWeight = static_cast<float>(b - a);
    } else {
      s.firstWeight = static_cast<float>(s.begin + 1 - a);
      s.lastWeight = static_cast<float>(b - (s.end - 1));
    }
    s.total = s.end - s.begin == 1 ? s.firstWeight : s.firstWeight + s.lastWeight + static_cast<float>(s.end - s.begin - 2);
  }
  return spans;
}

float weightAt(const Span& s, uint32_t i) {
  if (i == s.begin) return s.firstWeight;
  if (i + 1 == s.end) return s.lastWeight;
  return 1.0f;
}

}  // namespace

float previewShade(uint32_t normal, const PreviewLight& light) {
  const float ny = static_cast<float>(static_cast<int32_t>(normal & 0x7FFu) - 1000) / 1000.0f;
  const float nx = static_cast<float>(static_cast<int32_t>((normal >> 11) & 0x7FFu) - 1000) / 1000.0f;
  const float nz = static_cast<float>(normal >> 22) / 1000.0f;
  const float lit = ny * light.y + nx * light.x + nz * light.z;
  return light.ambient + (1.0f - light.ambient) * std::clamp(lit, 0.0f, 1.0f);
}

float multidirectionalShade(uint32_t normal, double exaggeration) {
  // The normal, its slope exaggerated: (e nx, e ny, nz) is the normal of
  // the heights times e. Each light's shade is a dot product and each
  // weight a share, so the shade of the unnormalised normal is its length
  // times the shade: one division by the length at the end. In float: a
  // picture of millions of vertices asks for it at each.
  const auto e = static_cast<float>(exaggeration);
  const float y = static_cast<float>(static_cast<int32_t>(normal & 0x7FFu) - 1000) * 0.001f * e;
  const float x = static_cast<float>(static_cast<int32_t>((normal >> 11) & 0x7FFu) - 1000) * 0.001f * e;
  const float z = static_cast<float>(normal >> 22) * 0.001f;
  const float r2 = x * x + y * y;
  const float length2 = r2 + z * z;
  if (!(length2 > 0)) return 0.0f;
  const float inverse = 1.0f / std::sqrt(length2);
  constexpr float k = 0.70710678f;  // cos and sin of 45 degrees
  if (r2 <= 1e-12f * length2) return z * k * inverse;
  // The light from azimuth a (clockwise from north), 45 degrees up, is
  // (sin a, -cos a, 1) cos 45 degrees in map axes (x east, y south, z up).
  const float lit225 = std::max(0.0f, k * (-k * x + k * y + z));
  const float lit270 = std::max(0.0f, k * (z - x));
  const float lit315 = std::max(0.0f, k * (z - k * x - k * y));
  const float lit360 = std::max(0.0f, k * (z - y));
  // The square of the slope's component along each light, as gdaldem
  // weighs them (the slope faces east x and north -y): a slope is lit most
  // by the light it faces along. The weights sum to 2 r2.
  const float w225 = 0.5f * (x - y) * (x - y), w270 = x * x, w315 = 0.5f * (x + y) * (x + y), w360 = y * y;
  const float sum = w225 * lit225 + w270 * lit270 + w315 * lit315 + w360 * lit360;
  return sum * inverse / (2.0f * r2);
}

double previewExposure(const TerrainMap& map, const PreviewStyle& style) {
  if (map.sectors == nullptr || sectorCount(map) == 0) return 1.0;
  // Every k-th vertex each way, about a million of them: the same gain for
  // the whole map and for any region of it.
  const uint64_t vertices = uint64_t{map.vertsX} * map.vertsY;
  const auto stride = static_cast<uint32_t>(std::max<double>(1.0, std::ceil(std::sqrt(vertices / 1.0e6))));
  constexpr int kBins = 1024;
  std::vector<uint64_t> bins(kBins + 1, 0);
  uint64_t count = 0;
  for (uint32_t y = 0; y < map.vertsY; y += stride)
    for (uint32_t x = 0; x < map.vertsX; x += stride) {
      TerrainVertex v;
      if (getVertex(map, static_cast<int32_t>(x), static_cast<int32_t>(y), 0, &v) != 0) continue;
      const float shade = multidirectionalShade(v.normal, style.exaggeration);
      ++bins[static_cast<size_t>(std::clamp(shade, 0.0f, 1.0f) * kBins)];
      ++count;
    }
  if (count == 0) return 1.0;
  // The shade of the brightest 5 %.
  uint64_t seen = 0;
  int bin = kBins;
  while (bin > 0 && (seen += bins[static_cast<size_t>(bin)]) < count / 20) --bin;
  const double bright = static_cast<double>(bin) / kBins;
  return bright <= 0 ? kMaxExposure : std::clamp(kBrightShade / bright, 1.0, kMaxExposure);
}

Result<PreviewPicture> previewPicture(const TerrainMap& map, const GridRegion& region, uint32_t side) {
  if (side != 0 && !previewSideFits(side)) {
    return Failure{FailureCode::kRefused,
                   "SIDE is " + decimal(side) + ", at most " + decimal(kMaxPreviewSide) + " pixels are drawn"};
  }
  const Result<VertexRect> rect = regionRect(map, region);
  if (!rect.ok()) return rect.failure();
  PreviewPicture picture;
  picture.source = rect.value();
  uint32_t w = picture.source.width, h = picture.source.height;
  if (side != 0 && w > 0 && h > 0) {
    const uint32_t longer = std::max(w, h), shorter = std::min(w, h);
    const auto scaled = static_cast<uint32_t>(std::max<uint64_t>(1, (uint64_t{shorter} * side + longer / 2) / longer));
    if (w >= h) {
      w = side;
      h = scaled;
    } else {
      h = side;
      w = scaled;
    }
  }
  picture.width = w;
  picture.height = h;
  return picture;
}

Status writePreview(const TerrainMap& map, const std::string& path, const GridRegion& region, uint32_t side,
                    std::string* warning, const PreviewStyle& style, const std::string& formatName,
                    PreviewPicture* drawn) {
  const Result<int> named = formatForName(formatName.empty() ? path : formatName, kPreviewNames, 0, "PNG");
  if (!named.ok()) return named.status();
  if (map.sectors == nullptr || sectorCount(map) == 0) return fail(FailureCode::kRefused, "the map has no sectors to draw");
  const Result<PreviewPicture> picture = previewPicture(map, region, side);
  if (!picture.ok()) return picture.status();
  if (drawn != nullptr) *drawn = picture.value();
  const uint32_t x0 = picture.value().source.x, y0 = picture.value().source.y;
  const uint32_t sourceW = picture.value().source.width, sourceH = picture.value().source.height;
  PngLayout layout;
  layout.pixels = PngPixels::kRgb8;
  layout.width = picture.value().width;
  layout.height = picture.value().height;
  const PreviewColours colours(map, style);

  if (layout.width == sourceW && layout.height == sourceH) {
    const PngRowSource rows = [&](uint32_t y, uint8_t* row) {
      std::vector<float> rgb(uint64_t{sourceW} * 3);
      colours.row(y0 + y, x0, x0 + sourceW, rgb.data());
      for (uint64_t i = 0; i < rgb.size(); ++i) row[i] = toByte(rgb[i]);
    };
    return writePngRows(layout, rows, kPreviewCompression, path, warning);
  }
  // Each picture pixel is the average of the source area it covers, parts
  // of the source pixels at its edges counted by their share. The picture
  // is small beside the map: it is drawn whole, its rows on every core,
  // before it is compressed.
  const std::vector<Span> columns = spansOf(sourceW, layout.width);
  const std::vector<Span> lines = spansOf(sourceH, layout.height);
  const uint64_t pictureRow = uint64_t{layout.width} * 3;
  std::vector<uint8_t> pixels(pictureRow * layout.height);
  // Narrowed, every source column gives its colour to one picture column,
  // or to two where it straddles their border: one pass over the source.
  struct Share {
    uint32_t column = 0;
    float weight = 0, nextWeight = 0;
  };
  const bool narrowed = layout.width <= sourceW;
  std::vector<Share> shares(narrowed ? sourceW : 0);
  if (narrowed) {
    std::vector<bool> taken(sourceW);
    for (uint32_t px = 0; px < layout.width; ++px) {
      for (uint32_t sx = columns[px].begin; sx < columns[px].end; ++sx) {
        if (!taken[sx]) {
          taken[sx] = true;
          shares[sx].column = px;
          shares[sx].weight = weightAt(columns[px], sx);
        } else {
          shares[sx].nextWeight = weightAt(columns[px], sx);
        }
      }
    }
  }
  forRowsInParallel(layout.height, "drawing the preview", [&](uint64_t begin, uint64_t end) {
    std::vector<float> source(uint64_t{sourceW} * 3);
    std::vector<float> sum(pictureRow + 3);  // room for the share beyond the last column
    for (uint64_t y = begin; y < end; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      const Span& line = lines[y];
      for (uint32_t sy = line.begin; sy < line.end; ++sy) {
        const float wy = weightAt(line, sy);
        colours.row(y0 + sy, x0, x0 + sourceW, source.data());
        if (narrowed) {
          for (uint32_t sx = 0; sx < sourceW; ++sx) {
            const Share& share = shares[sx];
            const float* c = source.data() + 3 * uint64_t{sx};
            float* out = sum.data() + 3 * uint64_t{share.column};
            const float w = share.weight * wy, next = share.nextWeight * wy;
            out[0] += c[0] * w;
            out[1] += c[1] * w;
            out[2] += c[2] * w;
            out[3] += c[0] * next;
            out[4] += c[1] * next;
            out[5] += c[2] * next;
          }
          continue;
        }
        for (uint32_t px = 0; px < layout.width; ++px) {
          const Span& column = columns[px];
          float* out = sum.data() + 3 * uint64_t{px};
          for (uint32_t sx = column.begin; sx < column.end; ++sx) {
            const float w = weightAt(column, sx) * wy;
            const float* c = source.data() + 3 * uint64_t{sx};
            out[0] += c[0] * w;
            out[1] += c[1] * w;
            out[2] += c[2] * w;
          }
        }
      }
      uint8_t* row = pixels.data() + y * pictureRow;
      for (uint32_t px = 0; px < layout.width; ++px) {
        const float area = columns[px].total * line.total;
        for (int c = 0; c < 3; ++c) row[3 * uint64_t{px} + c] = toByte(sum[3 * uint64_t{px} + c] / area);
      }
    }
  }, defaultThreadCount(), 4);
  const PngRowSource rows = [&](uint32_t y, uint8_t* row) {
    std::copy_n(pixels.data() + uint64_t{y} * pictureRow, pictureRow, row);
  };
  return writePngRows(layout, rows, kPreviewCompression, path, warning);
}
