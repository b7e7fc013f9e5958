/*
 * Probes for outside programs through the shell, judging by exit status.
 */
#include "testing/other_programs.h"

#include <cstdlib>

bool commandSucceeds(const std::string& command) {
  // The parentheses make the redirection cover a whole pipeline, not just its last command.
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

bool haveImageMagick() { return commandSucceeds("convert -version | grep -q ImageMagick"); }

bool haveGdal() { return commandSucceeds("gdal_translate --version"); }

const std::string& pillowPython() {
  static const std::string found = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"})
      if (commandSucceeds(std::string(candidate) + " -c 'import PIL'")) return std::string(candidate);
    return std::string();
  }();
  return found;
}
