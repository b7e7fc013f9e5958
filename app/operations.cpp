#include "app/operations.h"

#include <vector>

#include "app/format_prefix.h"
#include "app/switches.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace {

// An empty reason prints nothing, so callers pass a result's reason without first asking whether
// it failed.
void report(std::ostream& err, const std::string& what, const std::string& why) {
  if (!why.empty()) err << "sectormap: " << what << ": " << why << "\n";
}

// What a refused setting's failure line ends with: what it stops.
std::string laterRefuse(const SwitchInfo& info) {
  return "; until a valid " + std::string(info.name) + ", every later " + workNames(info.dependents) + " refuses";
}

}  // namespace

void reportWarnings(std::ostream& err, const std::string& what, const Warnings& warnings) {
  for (const std::string& line : warnings.lines()) err << "sectormap: warning: " << what << ": " << line << "\n";
}

namespace {

// The settings of `refused` that a switch doing `work` depends on, as one
// failure reason; "" when it depends on none of them.
std::string refusedFor(const RefusedSettings& refused, unsigned work) {
  std::string given, names;
  int count = 0;
  for (const RefusedSettings::Entry& e : refused.entries) {
    if ((e.setting->dependents & work) == 0) continue;
    given += (given.empty() ? "\"" : " and \"") + e.given + "\"";
    names += (names.empty() ? "" : " and ") + std::string(e.setting->name);
    ++count;
  }
  if (given.empty()) return "";
  return "not performed, nothing read or written: it depends on " + names + ", and " + given +
         (count == 1 ? " was refused; a valid " + names + " before this switch lifts that"
                     : " were refused; a valid " + names + " before this switch lift that");
}

// Records that `info`, a setting later switches depend on, was refused as
// `what`, or lifts its entry once it is taken.
void recordSetting(RefusedSettings* refused, const SwitchInfo& info, const std::string& what, bool taken) {
  if (refused == nullptr || info.dependents == kNoWork) return;
  auto& entries = refused->entries;
  std::erase_if(entries, [&](const RefusedSettings::Entry& e) { return e.setting == &info; });
  if (!taken) entries.push_back({&info, what});
}

// Why an argument is refused before the switch runs: what the table checks
// for its kind, and under "/strict" an integer that is not all one.
std::string argumentRefusal(const SwitchInfo& info, const std::vector<std::string>& args, bool strict) {
  for (size_t k = 0; k < args.size() && k < static_cast<size_t>(SwitchInfo::kMaxArguments); ++k) {
    const SwitchArgument& a = info.arguments[k];
    if (a.name == nullptr) break;
    std::string problem = argumentProblem(a.kind, a.name, args[k]);
    if (problem.empty() && strict && a.kind == ArgumentKind::kInteger && !isWholeInteger(args[k])) {
      const char* is = findSwitch(args[k]) != nullptr ? "' is a switch name, not an integer"
                                                      : "' is not an integer (digits, with an optional sign)";
      // Named as the import's own messages name it: "tile code index".
      std::string name = a.name;
      for (char& ch : name) ch = ch == '_' ? ' ' : static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      problem = name + " '" + args[k] + is;
    }
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace

SwitchOutcome performSwitch(TerrainMap& map, const std::string& mapPath, const SwitchInfo& info,
                            const std::vector<std::string>& args, const std::string& what, std::ostream& err,
                            std::string* withheld, const RunSettings& settings, ImportSettings* imports,
                            RefusedSettings* refused, const std::string& stopNote) {
  const std::string& strictEnd = stopNote;
  // A failure told before the switch ran: the switch did nothing.
  auto refuse = [&](const std::string& why) {
    report(err, what, why + (info.dependents != kNoWork && !settings.strict ? laterRefuse(info) : "") + strictEnd);
    recordSetting(refused, info, what, false);
    return SwitchOutcome::kFailed;
  };
  const bool writes = info.writesFile();
  const int file = info.fileArgument();
  if (refused != nullptr && info.work != kNoWork) {
    const std::string why = refusedFor(*refused, info.work);
    if (!why.empty()) return refuse(why);
  }
  if (const std::string why = argumentRefusal(info, args, settings.strict); !why.empty()) return refuse(why);
  // "FORMAT:PATH": the format named, the rest the path, as ImageMagick reads it.
  ImportSettings defaults;
  ImportSettings& inForce = imports != nullptr ? *imports : defaults;
  std::string argument = file >= 0 ? args[file] : "";
  std::string format;
  if (file >= 0) {
    const FormatPrefix prefix = formatPrefixOf(argument);
    if (prefix.known) {
      const std::string why = prefixRefusal(info, prefix);
      if (!why.empty()) return refuse(why);
      format = prefix.format;
      argument = prefix.path;
    }
  }
  if (writes && argument == kStandardStreamArgument && !settings.quiet) {
    return refuse("'-' is standard output only under /quiet: without it standard output carries the argument echo, "
                  "which would mix with the file; add /quiet or name a file");
  }
  const std::string path = file >= 0 ? streamPathOf(argument, writes) : "";
  ImportSettings forThis = inForce;
  forThis.format = format;
  SwitchContext c{map, mapPath, args, path, settings, forThis, {}, {}, {}, {}, false};
  // A setting does nothing here: the driver has seen it before the scan.
  if (info.perform != nullptr) info.perform(c);
  // What a setting changed stays for the switches after it.
  if (imports != nullptr) {
    forThis.format.clear();
    *imports = forThis;
  }
  const bool failed = !c.result.ok();
  recordSetting(refused, info, what, !failed);
  // Under "/strict" nothing after it runs, so nothing later refuses.
  const std::string consequence = failed && info.dependents != kNoWork && !settings.strict ? laterRefuse(info) : "";
  if (c.endScan) {
    report(err, what, c.result.reason() + consequence);
    return SwitchOutcome::kEndScan;
  }
  if (withheld != nullptr && pendingSignal() != 0) {
    *withheld = c.result.reason();
  } else if (failed) {
    report(err, what, c.result.reason() + consequence + strictEnd);
  }
  // An argument that is no integer was used as the C library reads it (under
  // "/strict" it was refused before the switch ran).
  reportWarnings(err, what, c.notInteger);
  reportWarnings(err, what, c.warnings);
  if (settings.verbose && !failed) report(err, what, c.done);
  return failed || !c.notInteger.empty() ? SwitchOutcome::kFailed : SwitchOutcome::kDone;
}
