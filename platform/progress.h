#ifndef SECTORMAP_PLATFORM_PROGRESS_H_
#define SECTORMAP_PLATFORM_PROGRESS_H_

#include <cstdint>

/// Turns the progress line on or off for the whole run. The driver turns it
/// on only when standard error is a terminal.
void enableProgress(bool enabled);

/// The progress of one long operation (loading, saving, the normal rebuild,
/// a bitmap import or export). Nothing is shown unless progress is enabled
/// and the operation runs longer than about half a second; the line is
/// erased when the Progress ends. advance() is cheap and may be called from
/// several threads.
class Progress {
 public:
  /// `what` names the operation ("loading world.mp"), `total` counts its
  /// steps and `unit` names them ("sectors", "rows").
  Progress(const char* what, uint64_t total, const char* unit);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// Records `steps` more steps done.
  void advance(uint64_t steps = 1);

 private:
  struct State;
  State* state_;
};

#endif  // SECTORMAP_PLATFORM_PROGRESS_H_
