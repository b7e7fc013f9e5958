#ifndef SECTORMAP_TERRAIN_PREVIEW_H_
#define SECTORMAP_TERRAIN_PREVIEW_H_

// "/preview": the map as a lit picture, the ground shaded by its stored
// normals and tinted by height, the water drawn over it by depth, the
// sector grid faint.

#include <cstdint>
#include <string>

#include "map/terrain_map.h"
#include "platform/failure.h"
#include "terrain/import_settings.h"


/// The largest SIDE "/preview" takes.
constexpr uint32_t kMaxPreviewSide = 65536;

/// The light of the preview: from the north-west (the top left of the
/// picture), 45 degrees above the horizon, as a unit vector in map axes
/// (x along the columns, y along the rows, z up), and the share of light
/// that reaches every slope.
struct PreviewLight {
  float x = -0.5f;
  float y = -0.5f;
  float z = 0.70710678f;
  float ambient = 0.2f;
};

/// The brightness of ground whose packed normal is `normal` under `light`:
/// ambient + (1 - ambient) * max(0, n . light), 0 to 1.
float previewShade(uint32_t normal, const PreviewLight& light = {});

/// The size of the picture of `region` (after clipping to the map) with
/// its longer side `side` pixels (0: one pixel per vertex); the shorter side
/// is rounded and at least 1.
void previewSize(const TerrainMap& map, const GridRegion& region, uint32_t side, uint32_t* width, uint32_t* height);

/// Writes the preview of the vertices of `region` as an 8-bit RGB PNG to
/// `path`: one pixel per vertex, or, with `side` 1 to kMaxPreviewSide, scaled
/// so that its longer side is `side` pixels, each pixel the area average
/// of the vertices it covers. The picture's top is the map's vertex row 0
/// (north). Fails (an existing file stays intact) for a name that does not end in .png (a name without an extension,
/// such as -, gets PNG too), a map without vertices, a region outside the
/// map, a side out of range, or a file that cannot be written. What is
/// worth telling though no failure (a link replaced) goes to `warning`.
/// `named`, when given, is the name whose extension is checked instead of
/// the path's (a format the user named: see formatNameOf).
Status writePreview(const TerrainMap& map, const std::string& path, const GridRegion& region, uint32_t side,
                    std::string* warning = nullptr, const std::string& named = "");

#endif  // SECTORMAP_TERRAIN_PREVIEW_H_
