#ifndef SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_
#define SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_

// The ground heights as an 8-bit gray bitmap: "/gl" and "/el".

#include <cstdint>
#include <string>

#include "map/terrain_map.h"
#include "platform/failure.h"
#include "platform/warnings.h"
#include "terrain/import_settings.h"

/// Sets the ground heights of the vertices the gray bitmap `path` covers on
/// the target of `settings` (height = gray * 256, offsets 0; resampled, the
/// gray levels are interpolated first, so heights get 16-bit precision),
/// then rebuilds the ground normals (those around the region alone when one
/// is set): what "/gl" performs. Fails when the bitmap is refused (the map
/// is then unchanged). A bitmap whose size differs from the vertex grid
/// still sets the vertices it covers; `warnings` (when given) then says so.
/// `heightsSet` (when given) gets the number of vertices set.
Status readGroundBitmap(TerrainMap& map, const std::string& path, Warnings* warnings = nullptr,
                        const ImportSettings& settings = {}, uint64_t* heightsSet = nullptr);

/// readGroundBitmap as callers outside expect it: 0, or -1 with the reason
/// in `err`.
int importGround(TerrainMap& map, const std::string& path, std::string* err, Warnings* warnings = nullptr,
                 const ImportSettings& settings = {}, uint64_t* heightsSet = nullptr);

/// Writes the ground heights of the region of `settings` (the whole grid by
/// default) as a gray bitmap, one pixel per vertex: what "/el" performs.
/// Fails when the file cannot be written or its name ends in another
/// extension than .bmp (no file is then made). What is worth telling though
/// no failure (a link replaced) goes to `warnings`.
Status writeGroundBitmap(const TerrainMap& map, const std::string& path, Warnings* warnings = nullptr,
                         const ImportSettings& settings = {});

/// writeGroundBitmap as callers outside expect it: 0 whatever became of it,
/// a failure's reason in `err`.
int exportGround(const TerrainMap& map, const std::string& path, std::string* err, Warnings* warnings = nullptr,
                 const ImportSettings& settings = {});

#endif  // SECTORMAP_TERRAIN_GROUND_HEIGHTMAP_H_
