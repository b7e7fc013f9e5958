#ifndef SECTORMAP_APP_DRIVER_H_
#define SECTORMAP_APP_DRIVER_H_

#include <ostream>

/// Runs the tool on a command line: echoes every argument on `out`, loads the
/// map, performs the switches in order and reports failures on `err`.
/// Returns the exit status.
int runSectormap(int argc, char** argv, std::ostream& out, std::ostream& err);

#endif  // SECTORMAP_APP_DRIVER_H_
