// The error vocabulary of the whole code base: a step either gives a value
// (or is done) or gives an Error: the text of why it failed, "<step>
// failed, <cause>", and a kind that callers act on without reading the text.
//
//   Result<Job> Load(...);        // a job, or the error
//   Outcome Save(const Job&);     // done, or the error
//
//   auto job = Load(...);
//   if (!job) return ErrorOf(job);   // hands the error on, kind and all
//
//   return Failure(ErrorKind::kInvalid, "bad name");  // a failure of a kind
//
// A result must be looked at: dropping one fails to compile. Exceptions
// never leave the module that catches them: a module that uses a throwing
// library catches at its edge and returns one of these instead.
// This header is a leaf (standard headers only), so every package may use it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quellith {

// What a caller may do about a failure. Most failures are kFailed; a kind
// is set where some caller answers or acts differently on it (a reply
// code, a retry, a refusal), and ErrorOf hands it on unchanged. Wrapping
// an error's text in a new one gives a plain kFailed again.
enum class ErrorKind {
  kFailed,        // anything else
  kInvalid,       // the caller's input is missing or malformed
  kDenied,        // the caller lacks the right or gave a wrong code
  kTokenRefused,  // a server refused the bearer token the call carried (a new one may pass)
  kNotFound,      // what the caller named does not exist
  kExists,        // what the caller would create exists already
  kTimeout,       // the request's deadline ended before its work
  kRetry,         // the step asks for another attempt
  kBusy,          // the work was refused for lack of room; later may succeed
  kNoAddress,     // the node has no usable address for the work
  kNoDevices,     // the node lacks the devices the work needs
  kFatal,         // the program cannot go on (start-up ends with its fatal status)
};

// An error: its text, which callers show and log (it is a std::string, so
// every use of a text works on it), and its kind.
class Error : public std::string {
 public:
  Error() = default;
  Error(std::string text, ErrorKind kind = ErrorKind::kFailed)  // NOLINT: implicit on purpose
      : std::string(std::move(text)), kind_(kind) {}
  Error(const char* text, ErrorKind kind = ErrorKind::kFailed)  // NOLINT
      : std::string(text), kind_(kind) {}
  Error(std::string_view text, ErrorKind kind = ErrorKind::kFailed)  // NOLINT
      : std::string(text), kind_(kind) {}

  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }
  const std::string& text() const { return *this; }

 private:
  ErrorKind kind_ = ErrorKind::kFailed;
};

// A value, or the error of why there is none.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}             // NOLINT: from and_then and kin
  Result(Base&& other) : Base(std::move(other)) {}       // NOLINT
  Result(const std::expected<T, std::string>& other)     // NOLINT: from a text-only result
      requires(!std::is_void_v<T>)
      : Base(other ? Base(*other) : Base(std::unexpect, other.error())) {}

  // Two results are equal when both hold equal values or equal errors.
  // (Declared here: the base's comparison with "any other value" would
  // take a Result for one and recurse.)
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  template <class U>
    requires(!std::is_base_of_v<Base, U>)
  friend bool operator==(const Result& a, const U& value) {
    return static_cast<const Base&>(a) == value;
  }
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Error> {
  using Base = std::expected<void, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}        // NOLINT
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

// Done, or the error of why not.
using Outcome = Result<void>;

// A failure of `kind`, ready to return from any function that returns a
// Result or an Outcome.
inline std::unexpected<Error> Failure(ErrorKind kind, std::string text) {
  return std::unexpected(Error(std::move(text), kind));
}

// The error of a failed step, ready to return from any function that returns
// a Result or an Outcome, with its kind. Moves the error out of `failed`,
// which the caller no longer uses.
template <class T>
std::unexpected<Error> ErrorOf(std::expected<T, Error>& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <class T>
std::unexpected<Error> ErrorOf(std::expected<T, Error>&& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <class T>
std::unexpected<Error> ErrorOf(const std::expected<T, Error>& failed) {
  return std::unexpected(failed.error());
}
// From a result that carries a text only: a plain kFailed.
template <class T>
std::unexpected<Error> ErrorOf(const std::expected<T, std::string>& failed) {
  return std::unexpected(Error(failed.error()));
}

}  // namespace quellith
