// Why start-up ends, and the exit status it ends with.
#pragma once

#include "util/result/result.h"

namespace quellith::apiserver_app {

// The status of a start-up that ends on a fatal error (the fatal log's).
inline constexpr int kFatalStatus = 255;

// A start-up step fails with an Error; one of kind kFatal ends the program
// with kFatalStatus, any other with 1.
inline int StartStatus(const Error& error) {
  return error.Is(ErrorKind::kFatal) ? kFatalStatus : 1;
}

}  // namespace quellith::apiserver_app
