#ifndef SECTORMAP_APP_SWITCHES_H_
#define SECTORMAP_APP_SWITCHES_H_

// What each switch does to the map: one function a switch, named in its row
// of the switch table.

#include <string>
#include <vector>

#include "app/command_line.h"
#include "map/terrain_map.h"
#include "platform/failure.h"
#include "platform/warnings.h"
#include "terrain/import_settings.h"

/// What a switch works on, and what it tells of its work. The caller
/// reports the failure of `result`, then `notInteger` (a failure under
/// "/strict", else warnings), then `warnings`, then,
/// under "/verbose" and when nothing failed, `done`.
struct SwitchContext {
  TerrainMap& map;
  const std::string& mapPath;            ///< the map path of the command line, for "/info"
  const std::vector<std::string>& args;  ///< the arguments after the switch's name
  const std::string& path;               ///< the file argument as a path ("-" resolved), or empty
  const RunSettings& settings;
  ImportSettings& imports;  ///< where later imports and exports go; "/region" and "/resample" change it
  Status result;           ///< what became of the operation
  Warnings warnings;       ///< what did not fail but was likely not meant
  Warnings notInteger;     ///< arguments that are no integer, one line each
  std::string done;        ///< what the switch did, for "/verbose"
  bool endScan = false;    ///< the failure ends the scan here, and is told at once
};

/// "/gl BITMAP": the ground heights from a gray 24-bit BMP.
void performGl(SwitchContext& c);
/// "/el BITMAP": the ground heights as a gray 24-bit BMP.
void performEl(SwitchContext& c);
/// "/gw BITMAP WATER_ID TILE_CODE_INDEX": water from the blue pixels.
void performGw(SwitchContext& c);
/// "/ew BITMAP WATER_ID": the ground with the water of the id in blue.
void performEw(SwitchContext& c);
/// "/rw": the water of every sector removed.
void performRw(SwitchContext& c);
/// "/gl16 IMAGE": the heights exactly from a 16-bit gray image.
void performGl16(SwitchContext& c);
/// "/el16 IMAGE": the heights exactly as a 16-bit gray image.
void performEl16(SwitchContext& c);
/// "/glw PATH": the heights from world heights.
void performGlw(SwitchContext& c);
/// "/elw PATH": the world heights as floats.
void performElw(SwitchContext& c);
/// "/heightscale S": the heightScale of the map.
void performHeightScale(SwitchContext& c);
/// "/save TARGET NAME": the map and its sector files written.
void performSave(SwitchContext& c);
/// "/info FILE.json": the map's document.
void performInfo(SwitchContext& c);
/// "/preview IMAGE.png [SIDE]": the map drawn lit.
void performPreview(SwitchContext& c);
/// "/region X Y W H": the vertices later imports and exports cover.
void performRegion(SwitchContext& c);
/// "/resample MODE": how later imports fit a picture to their target.
void performResample(SwitchContext& c);
/// "/spacing S": the file units of a grid step for later world heights.
void performSpacing(SwitchContext& c);
/// "/heightbase B": the file value later world heights store as height 0.
void performHeightBase(SwitchContext& c);
/// "/nodata MODE": what later world heights make of samples without data.
void performNoData(SwitchContext& c);
/// "/exaggeration Z": how much higher later previews draw the heights.
void performExaggeration(SwitchContext& c);
/// "/seams MODE": whether later previews darken the sector seams.
void performSeams(SwitchContext& c);

#endif  // SECTORMAP_APP_SWITCHES_H_
