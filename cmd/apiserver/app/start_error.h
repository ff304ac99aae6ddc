// Why start-up ends, and the exit status it ends with.
#pragma once

#include <string>

namespace quellith::apiserver_app {

// The status of a start-up that ends on a fatal error (the fatal log's).
inline constexpr int kFatalStatus = 255;

struct StartError {
  int status = 1;  // 1, or kFatalStatus for a fatal error
  std::string text;
};

}  // namespace quellith::apiserver_app
