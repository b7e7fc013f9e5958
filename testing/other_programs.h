#ifndef SECTORMAP_TESTING_OTHER_PROGRAMS_H_
#define SECTORMAP_TESTING_OTHER_PROGRAMS_H_

// The other programs whose files the tests read and which read the tests'
// files (ImageMagick, GDAL, Pillow): whether each is here, and how to run
// Pillow. Every probe is quiet: what it prints goes to /dev/null.

#include <string>

/// True when the shell command exits with status 0; its output is discarded.
bool commandSucceeds(const std::string& command);

/// True when `convert` on the PATH is ImageMagick's.
bool haveImageMagick();

/// True when GDAL's `gdal_translate` is on the PATH.
bool haveGdal();

/// The Python 3 interpreter that imports Pillow, as a word of a shell
/// command line; empty when none does. Debian's python3-pil serves
/// /usr/bin/python3, which is tried first: the `python3` on the PATH may be
/// another interpreter without the system's packages. Probed once.
const std::string& pillowPython();

#endif  // SECTORMAP_TESTING_OTHER_PROGRAMS_H_
