#include "platform/progress.h"

// Placeholder: progress display is not shown yet.
void enableProgress(bool) {}
Progress::Progress(const char*, uint64_t, const char*) : state_(nullptr) {}
Progress::~Progress() = default;
void Progress::advance(uint64_t) {}
