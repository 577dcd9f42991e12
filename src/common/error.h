// Error values shared by every module: a kind for callers that branch on it, and
// the exact text that ends up in a log line.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

enum class ErrorKind {
  kMalformed,     // input that does not parse
  kMismatch,      // well-formed input that does not match what was expected
  kBadSignature,  // a signature or MAC that does not verify
  kUnsupported,   // a valid construct this system does not handle
  kConflict,      // a write that would duplicate a unique key
  kLimit,         // a write that would take a count past its bound
  kNotFound,      // a lookup that found nothing
  kBusy,          // a resource held by someone else past the time we wait for it
  kInternal,      // the system itself failed (I/O, library, resources)
};

struct Error {
  ErrorKind kind = ErrorKind::kInternal;
  std::string message;
  // The error this one wraps, if any; its text is already part of `message`.
  std::shared_ptr<const Error> cause;

  const std::string& text() const { return message; }
};

inline Error MakeError(std::string message, ErrorKind kind = ErrorKind::kInternal) {
  return Error{kind, std::move(message), nullptr};
}

// Prefixes `cause`'s text and keeps it attached, so callers can still inspect it.
inline Error Wrap(std::string prefix, Error cause) {
  Error wrapped{cause.kind, std::move(prefix) + cause.message, nullptr};
  wrapped.cause = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

template <typename T>
using Result = std::expected<T, Error>;

// For operations that return nothing on success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::kInternal) {
  return std::unexpected(MakeError(std::move(message), kind));
}

// For reading several values in a row, such as a record's columns: moves `value` into `out`
// unless an earlier read has failed, and keeps the first failure for the caller to report.
template <typename T>
void Take(Result<T>&& value, T& out, std::optional<Error>& failure) {
  if (failure) return;
  if (value) {
    out = std::move(*value);
  } else {
    failure = std::move(value.error());
  }
}

}  // namespace corvane
