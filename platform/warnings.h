#ifndef SECTORMAP_PLATFORM_WARNINGS_H_
#define SECTORMAP_PLATFORM_WARNINGS_H_

// What did not fail but was likely not meant: one warning a line, in the
// order told, passed down to every step that may tell something and printed
// by the driver, one "warning:" line each.

#include <string>
#include <utility>
#include <vector>

/// The warnings of one step, appended to as they are found.
class Warnings {
 public:
  /// Adds `line`, one warning; an empty line adds nothing.
  void add(std::string line) {
    if (!line.empty()) lines_.push_back(std::move(line));
  }
  /// Adds every warning of `more`, after those here.
  void add(const Warnings& more) { lines_.insert(lines_.end(), more.lines_.begin(), more.lines_.end()); }

  /// The warnings, in the order told.
  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::string> lines_;
};

/// Adds `line` to `to`, when given.
inline void warn(Warnings* to, std::string line) {
  if (to != nullptr) to->add(std::move(line));
}

/// Adds every warning of `more` to `to`, when given, after those there.
inline void warn(Warnings* to, const Warnings& more) {
  if (to != nullptr) to->add(more);
}

#endif  // SECTORMAP_PLATFORM_WARNINGS_H_
