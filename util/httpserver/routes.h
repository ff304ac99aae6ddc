// The handlers of one listener, looked up by method and exact path.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "util/httpserver/request.h"

namespace quellith::httpserver {

// Runs on a worker of the listener's pool; may block (a call to another
// server, a database). An exception it lets out is answered 500.
using Handler = std::function<void(const Request&, Response&)>;

class Routes {
 public:
  // Serves `method` (compared exactly) on `path` (compared exactly with the
  // request's decoded path). Registering a pair again replaces its handler.
  void Handle(std::string method, std::string path, Handler handler);
  // Serves `path` for every method that has no handler of its own there,
  // whatever method the request parser accepted.
  void HandleAnyMethod(std::string path, Handler handler);

  // The handler for a request, or nullptr when none serves it; the server
  // then answers NotFound without reading the request's body.
  const Handler* Find(std::string_view method, std::string_view path) const;

 private:
  struct PathHandlers {
    std::map<std::string, Handler, std::less<>> by_method;
    Handler any_method;
  };
  std::map<std::string, PathHandlers, std::less<>> paths_;
};

}  // namespace quellith::httpserver
