// The error of the request utilities: an error text, or one of the two
// sentinels that callers test by identity, never by text (a peer's message
// that happens to read "Retry again." is an ordinary error).
#pragma once

#include <string>
#include <utility>

namespace quellith::router::common {

class RequestError {
 public:
  // An ordinary error with its text.
  RequestError(std::string text) : text_(std::move(text)) {}  // NOLINT: implicit on purpose
  RequestError(const char* text) : text_(text) {}             // NOLINT

  // "Retry again.": the task asks RetryWithErr for another attempt.
  static RequestError RetryAgain() { return RequestError("Retry again.", Kind::kRetryAgain); }
  // "request time out.": the request's deadline ended before its work.
  static RequestError RequestTimeOut() {
    return RequestError("request time out.", Kind::kRequestTimeOut);
  }

  bool IsRetryAgain() const { return kind_ == Kind::kRetryAgain; }
  bool IsRequestTimeOut() const { return kind_ == Kind::kRequestTimeOut; }
  const std::string& text() const { return text_; }

 private:
  enum class Kind { kText, kRetryAgain, kRequestTimeOut };
  RequestError(std::string text, Kind kind) : text_(std::move(text)), kind_(kind) {}

  std::string text_;
  Kind kind_ = Kind::kText;
};

}  // namespace quellith::router::common
