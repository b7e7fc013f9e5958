#ifndef SECTORMAP_PLATFORM_INTERRUPT_H_
#define SECTORMAP_PLATFORM_INTERRUPT_H_

// Termination signals recorded as requests that the running operation acts on.

#include <string>

/// Termination signals as requests. SIGINT, SIGTERM and SIGHUP are caught and
/// only recorded, so that the operation in progress can remove what it
/// staged, or finish a commit it has begun, before the run ends by the same
/// signal (dieOfSignal; a shell sees 128 + its number). SIGPIPE and SIGXFSZ are ignored, so that a closed
/// standard output or a file-size limit is a failed write like a full disk.
/// The handlers are installed without SA_RESTART: a blocking call (a lock
/// wait) returns EINTR, and its caller looks at pendingSignal().
void installSignalHandling();

/// The first termination signal caught since the start (or the last
/// clearPendingSignal()), or 0.
int pendingSignal();

/// "interrupted by SIGINT": the reason an operation gives when it gave up
/// for `signal`.
std::string interruptionReason(int signal);

/// Restores the default action of `signal`, unblocks it and raises it, so
/// that the process ends as killed by it. Returns only if it does not.
void dieOfSignal(int signal);

/// Records `signal` as if it had been caught; for tests.
void setPendingSignal(int signal);

/// Forgets a caught signal; for tests.
void clearPendingSignal();

#endif  // SECTORMAP_PLATFORM_INTERRUPT_H_
