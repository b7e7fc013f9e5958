#ifndef SECTORMAP_TESTING_TOOL_RUN_H_
#define SECTORMAP_TESTING_TOOL_RUN_H_

// Runs the built tool as a child process, as a user's shell would, for the
// tests of what only a process shows: exit status, signals, standard
// streams, peak memory.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

/// How the child is started.
struct ToolRunOptions {
  /// Its standard output: kNullOutput, kClosedOutput or a descriptor.
  int out = kNullOutput;
  static constexpr int kNullOutput = -2;
  static constexpr int kClosedOutput = -1;
  /// A descriptor of the test's made the child's descriptor `inputTarget`
  /// (closed in the child after that, as is `closeInChild`); -1: none.
  int input = -1;
  int inputTarget = 0;
  int closeInChild = -1;
  /// Called once the child runs, with its pid.
  std::function<void(pid_t)> during;
  /// A run that outlasts this is killed, and counts as not exited.
  std::chrono::seconds timeout{20};
  /// Run as this user and group, with no other groups (through setpriv,
  /// which needs root); kSameUser: as the test runs.
  uid_t uid = kSameUser;
  gid_t gid = 0;
  static constexpr uid_t kSameUser = static_cast<uid_t>(-1);
};

/// How the child ended.
struct ToolRunResult {
  bool exited = false;  ///< by exit(), not by a signal or the timeout
  int status = -1;      ///< its exit status when it exited
  int signal = 0;       ///< the signal that ended it, else 0
  long maxRssKiB = 0;   ///< its peak resident memory
  std::string err;      ///< what it wrote to standard error
  std::string trouble;  ///< why it could not be started or did not end; else empty
};

/// Runs `binary` with `args`, standard error into a file in `dir`. Under
/// AddressSanitizer the quarantine is kept small, so that freed memory
/// waiting in it does not count as the run's.
ToolRunResult runTool(const std::string& binary, const std::vector<std::string>& args, const std::string& dir,
                      const ToolRunOptions& options = {});

#endif  // SECTORMAP_TESTING_TOOL_RUN_H_
