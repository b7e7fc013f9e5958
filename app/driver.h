#ifndef SECTORMAP_APP_DRIVER_H_
#define SECTORMAP_APP_DRIVER_H_

// The driver: one run of the tool from its arguments to its exit status,
// apart from main() so that tests can run it in-process.

#include <ostream>

/// What the driver knows of where its diagnostics stream shows.
struct DiagnosticsTerminal {
  bool isTerminal = false;  ///< the stream is a terminal: progress lines may be drawn on it
  int columns = 80;         ///< the terminal's width
};

/// Runs the tool on a command line: echoes every argument on `out` (not
/// under "/quiet"), loads the map, performs the switches in order and
/// reports failures on `err`. When the only argument is --help, -h or
/// --version and no file of that name exists, prints the usage or the
/// version on `out` instead, without the echo. Long operations
/// draw a progress line on `err` when `terminal` says it is a terminal.
/// Returns the exit status.
int runSectormap(int argc, char** argv, std::ostream& out, std::ostream& err,
                 const DiagnosticsTerminal& terminal = {});

#endif  // SECTORMAP_APP_DRIVER_H_
