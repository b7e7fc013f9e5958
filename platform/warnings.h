#ifndef SECTORMAP_PLATFORM_WARNINGS_H_
#define SECTORMAP_PLATFORM_WARNINGS_H_

// What did not fail but was likely not meant: one warning a line, in the
// order told, passed down to every step that may tell something and printed
// by the driver, one "warning:" line each.

#include <algorithm>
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
  /// Adds each line of `text`, which tells one warning a line (as the
  /// commit room still tells them); empty lines add nothing.
  void addLines(const std::string& text) {
    for (size_t at = 0; at <= text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      add(text.substr(at, end - at));
      at = end + 1;
    }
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

/// Calls `step` with a text for what it tells, one warning a line (the
/// commit room's way; none when `to` is null), and adds those lines to `to`.
/// Returns what `step` returns.
template <typename Step>
auto toldAsText(Warnings* to, Step&& step) {
  std::string text;
  auto result = step(to != nullptr ? &text : nullptr);
  if (to != nullptr) to->addLines(text);
  return result;
}

#endif  // SECTORMAP_PLATFORM_WARNINGS_H_
