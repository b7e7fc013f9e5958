/*
 * Runs the function held in one switch's row and turns what it leaves in its context into
 * diagnostic lines and an outcome. An export to "-" outside quiet mode is refused before that
 * function is called. Afterwards a request to end the scan is answered first. Otherwise the
 * failure, the non-integer arguments, the warnings and, in verbose mode, the success text are
 * reported in that order.
 */
#include "app/operations.h"

#include <sstream>

#include "app/switches.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace {

// An empty reason prints nothing, so callers pass a result's reason without first asking whether
// it failed.
void report(std::ostream& err, const std::string& what, const std::string& why) {
  if (!why.empty()) err << "sectormap: " << what << ": " << why << "\n";
}

}  // namespace

void reportWarnings(std::ostream& err, const std::string& what, const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) err << "sectormap: warning: " << what << ": " << line << "\n";
}

SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld, const RunSettings& settings, ImportSettings* imports) {
  // Stands in when the caller passes no import settings; a change made to it is lost when this
  // call returns.
  ImportSettings defaults;
  const bool writes = info.writesFile();
  const int file = info.fileArgument();
  if (writes && args[file] == kStandardStreamArgument && !settings.quiet) {
    report(err, what,
           "'-' is standard output only under /quiet: without it standard output carries the argument echo, "
           "which would mix with the file; add /quiet or name a file");
    return SwitchOutcome::kFailed;
  }
  const std::string path = file >= 0 ? streamPathOf(args[file], writes) : "";
  SwitchContext c{map, mapPath, args, path, settings, imports != nullptr ? *imports : defaults, {}, {}, {}, {}, false};
  // A setting does nothing here: the driver has seen it before the scan.
  if (info.perform != nullptr) info.perform(c);
  if (c.endScan) {
    report(err, what, c.result.reason());
    return SwitchOutcome::kEndScan;
  }
  const bool failed = !c.result.ok();
  // The reason is copied even when it is empty, so a switch that succeeded under a pending signal
  // leaves an empty string.
  if (withheld != nullptr && pendingSignal() != 0) {
    *withheld = c.result.reason();
  } else {
    report(err, what, c.result.reason());
  }
  // An argument that is no integer was used as the C library reads it; it
  // fails the run under "/strict", which says so as a failure.
  if (settings.strict) {
    std::istringstream lines(c.notInteger);
    for (std::string line; std::getline(lines, line);) report(err, what, line);
  } else {
    reportWarnings(err, what, c.notInteger);
  }
  reportWarnings(err, what, c.warning);
  if (settings.verbose && !failed) report(err, what, c.done);
  // Non-integer text gives kFailed with or without strict mode; the mode only decides above
  // whether the line carries "warning:".
  return failed || !c.notInteger.empty() ? SwitchOutcome::kFailed : SwitchOutcome::kDone;
}
