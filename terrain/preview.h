#ifndef SECTORMAP_TERRAIN_PREVIEW_H_
#define SECTORMAP_TERRAIN_PREVIEW_H_

// "/preview": the map as a lit picture, the ground shaded by its stored
// normals (lit from several directions, as a multidirectional hillshade
// is) and tinted by height, the water drawn over it by depth, the sector
// grid faint.

#include <cstdint>
#include <string>

#include "map/terrain_map.h"
#include "platform/failure.h"
#include "terrain/import_settings.h"


/// The largest SIDE "/preview" takes.
constexpr uint32_t kMaxPreviewSide = 65536;

/// One light, by default from the north-west (the top left of the
/// picture), 45 degrees above the horizon, as a unit vector in map axes
/// (x along the columns, y along the rows, z up), and the share of light
/// that reaches every slope: the single-light shade (gdaldem's default
/// hillshade), beside the multidirectional one the preview draws with.
struct PreviewLight {
  float x = -0.5f;
  float y = -0.5f;
  float z = 0.70710678f;
  float ambient = 0.2f;
};

/// The brightness of ground whose packed normal is `normal` under `light`:
/// ambient + (1 - ambient) * max(0, n . light), 0 to 1.
float previewShade(uint32_t normal, const PreviewLight& light = {});

/// The brightness of ground whose packed normal is `normal`, its slope
/// made `exaggeration` times as steep, lit as a multidirectional hillshade
/// lights it (gdaldem hillshade -multidirectional): four lights 45 degrees
/// up, from the south-west, west, north-west and north, each lambertian
/// shade weighted by the square of the slope's component along its light;
/// 0 to 1, flat ground sin 45 degrees.
float multidirectionalShade(uint32_t normal, double exaggeration = 1.0);

/// The exposure of a preview: the brightest 5 % of a map's shades are
/// brought up to this, by a gain of at most kMaxExposure (never below 1),
/// so that a steep map, whose slopes a hillshade leaves dark, reads as well
/// as a flat one.
constexpr double kBrightShade = 0.9;
constexpr double kMaxExposure = 8.0;

struct PreviewStyle;

/// The gain of the shades of `map` under `style`: kBrightShade over the
/// shade of its brightest 5 %, from 1 to kMaxExposure, taken from every
/// k-th vertex each way (about a million), so that a region is drawn as in
/// the whole.
double previewExposure(const TerrainMap& map, const PreviewStyle& style);

/// What the preview settings make of the picture.
struct PreviewStyle {
  double exaggeration = 1.0;  ///< "/exaggeration": the heights drawn this many times as high
  bool seams = true;          ///< "/seams": the sector seams darkened
};

/// The style `settings` give.
inline PreviewStyle previewStyleOf(const ImportSettings& settings) {
  return PreviewStyle{settings.exaggeration, settings.seams};
}

/// True for a SIDE "/preview" draws: 1 to kMaxPreviewSide pixels.
inline bool previewSideFits(int64_t side) { return side >= 1 && side <= kMaxPreviewSide; }

/// What a preview of a region draws: the vertices of the region (clipped
/// to the map) and the picture's size.
struct PreviewPicture {
  VertexRect source;
  uint32_t width = 0;
  uint32_t height = 0;
};

/// The picture of `region` with its longer side `side` pixels (0: one pixel
/// per vertex); the shorter side is rounded and at least 1. Fails for a
/// side that previewSideFits refuses, or a region that regionRect refuses.
Result<PreviewPicture> previewPicture(const TerrainMap& map, const GridRegion& region, uint32_t side);

/// Writes the preview of the vertices of `region` as an 8-bit RGB PNG to
/// `path`: one pixel per vertex, or, with `side` 1 to kMaxPreviewSide, scaled
/// so that its longer side is `side` pixels, each pixel the area average
/// of the vertices it covers. The picture's top is the map's vertex row 0
/// (north). The ground is its tint times 0.2 + 0.8 x the smaller of 1 and
/// multidirectionalShade times previewExposure. Fails (an existing file stays intact) for a name that does not end in .png (a name without an extension,
/// such as -, gets PNG too), a map without vertices, a region outside the
/// map, a side out of range, or a file that cannot be written. What is
/// worth telling though no failure (a link replaced) goes to `warning`.
/// `named`, when given, is the name whose extension is checked instead of
/// the path's (a format the user named: see formatNameOf). `drawn`, when
/// given, gets what previewPicture gives once the picture is drawn.
Status writePreview(const TerrainMap& map, const std::string& path, const GridRegion& region, uint32_t side,
                    std::string* warning = nullptr, const PreviewStyle& style = {}, const std::string& named = "",
                    PreviewPicture* drawn = nullptr);

#endif  // SECTORMAP_TERRAIN_PREVIEW_H_
