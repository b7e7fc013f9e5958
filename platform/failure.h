#ifndef SECTORMAP_PLATFORM_FAILURE_H_
#define SECTORMAP_PLATFORM_FAILURE_H_

// The one way the code below the operations says that something failed: a
// failure with its kind and its reason, returned as a Status or beside a
// value as a Result. The operations' integer statuses are made from it only
// where callers outside expect them.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

/// What kind of failure it was, for callers that act on the kind; the
/// reason says the rest. The first six say which step failed, as the
/// operations' integer statuses need; the others say why, where a caller
/// decides on that (a name taken, a file gone, a journal cut short).
enum class FailureCode : uint8_t {
  kRefused,       ///< the input or the request is not one that is handled
  kCannotWrite,   ///< a file could not be created or written
  kCannotRead,    ///< a file could not be opened or read
  kTooManySectors,  ///< more sectors along an axis than a map holds
  kTooLarge,      ///< a size does not fit the arithmetic it needs
  kOutOfMemory,   ///< the memory could not be had
  kNotFound,      ///< nothing stands at the name (ENOENT)
  kExists,        ///< something already stands at the name (EEXIST)
  kIncomplete,    ///< a file ends before what it says it holds
  kCorrupt,       ///< a file's bytes contradict themselves (a checksum)
  kInterrupted,   ///< a termination signal ended the step
  kNoSpace,       ///< the file system is full, or the quota (ENOSPC, EDQUOT)
  kPermission,    ///< not allowed (EACCES, EPERM, EROFS)
  kNotOwn,        ///< what stands there is not proved this user's own
};

/// A failure: its kind, why as a message tells it, and the errno of the
/// system call that failed, where one did (0 otherwise).
struct Failure {
  FailureCode code = FailureCode::kRefused;
  std::string reason;
  int error = 0;
};

/// Success, or the failure of a step that returns nothing else.
class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;
  /// `failure`.
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: a failure is a status

  /// True on success.
  bool ok() const { return !failure_.has_value(); }
  /// The failure; only when not ok().
  const Failure& failure() const { return *failure_; }
  /// Why it failed; empty on success.
  const std::string& reason() const {
    static const std::string kNone;
    return failure_ ? failure_->reason : kNone;
  }

 private:
  std::optional<Failure> failure_;
};

/// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  /// The value made.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value is a result
  /// `failure`.
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  /// True when a value was made.
  bool ok() const { return state_.index() == 0; }
  /// The value; only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  /// The failure; only when not ok().
  const Failure& failure() const { return std::get<1>(state_); }
  /// The status alone.
  Status status() const { return ok() ? Status() : Status(failure()); }

 private:
  std::variant<T, Failure> state_;
};

/// A failure of kind `code`, as a status.
inline Status fail(FailureCode code, std::string reason) { return Failure{code, std::move(reason)}; }

/// The kind of a system call's failure with errno `error`: the kinds that
/// say why where errno tells it, else `otherwise` (the step that failed).
inline FailureCode kindOfErrno(int error, FailureCode otherwise) {
  switch (error) {
    case ENOENT: return FailureCode::kNotFound;
    case EEXIST: return FailureCode::kExists;
    case ENOSPC: case EDQUOT: return FailureCode::kNoSpace;
    case EACCES: case EPERM: case EROFS: return FailureCode::kPermission;
    case EINTR: return FailureCode::kInterrupted;
    case ENOMEM: return FailureCode::kOutOfMemory;
    default: return otherwise;
  }
}

/// A system call's failure with errno `error`, of the kind errno tells
/// (kindOfErrno), as a status.
inline Status failErrno(int error, FailureCode otherwise, std::string reason) {
  return Failure{kindOfErrno(error, otherwise), std::move(reason), error};
}

/// The status an operation gives its callers outside: 0 on success, else -1
/// with the reason in `err` (when given).
inline int statusCode(const Status& status, std::string* err) {
  if (status.ok()) return 0;
  if (err != nullptr) *err = status.reason();
  return -1;
}

#endif  // SECTORMAP_PLATFORM_FAILURE_H_
