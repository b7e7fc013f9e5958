#ifndef SECTORMAP_PLATFORM_FAILURE_H_
#define SECTORMAP_PLATFORM_FAILURE_H_

// The one way the code below the operations says that something failed: a
// failure with its kind and its reason, returned as a Status or beside a
// value as a Result. The operations' integer statuses are made from it only
// where callers outside expect them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

/// What kind of failure it was, for callers that act on the kind; the
/// reason says the rest.
enum class FailureCode : uint8_t {
  kRefused,       ///< the input or the request is not one that is handled
  kCannotWrite,   ///< a file could not be created or written
  kCannotRead,    ///< a file could not be opened or read
  kTooManySectors,  ///< more sectors along an axis than a map holds
  kTooLarge,      ///< a size does not fit the arithmetic it needs
  kOutOfMemory,   ///< the memory could not be had
};

/// A failure: its kind and why, as a message tells it.
struct Failure {
  FailureCode code = FailureCode::kRefused;
  std::string reason;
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

/// The status an operation gives its callers outside: 0 on success, else -1
/// with the reason in `err` (when given).
inline int statusCode(const Status& status, std::string* err) {
  if (status.ok()) return 0;
  if (err != nullptr) *err = status.reason();
  return -1;
}

/// The status of an operation that returns 0 whatever became of it, as
/// callers outside expect: a failure's reason goes to `err` (when given).
inline int alwaysZero(const Status& status, std::string* err) {
  if (!status.ok() && err != nullptr) *err = status.reason();
  return 0;
}

#endif  // SECTORMAP_PLATFORM_FAILURE_H_
