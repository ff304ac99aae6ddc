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

// What the head of a request (request line, headers and peer; no body)
// proves about its caller, decided before any byte of the body is read.
enum class Admission {
  // Refused: the check's response is the answer, the body is never read and
  // the connection is closed after the answer.
  kRefused,
  // Proved nothing: the body may hold at most Limits::max_open_body_bytes
  // and counts against Limits::max_open_bytes_in_flight.
  kOpen,
  // Proved a caller (a valid token): the body may hold up to
  // Limits::max_body_bytes and counts against Limits::max_bodies_in_flight.
  kProven,
};

// Runs on a worker of the listener's pool, only for a request that has a
// body; may block. `head` carries everything but the body. On kRefused it
// fills `refusal`. An exception it lets out is answered 500.
using HeadCheck = std::function<Admission(const Request& head, Response& refusal)>;

// Runs on the I/O thread that read a request without a body, before any
// worker, to answer it from what the process holds in memory: the answer
// then goes out without the hand-off to a worker and back. Runs inside a
// nowait::Scope (util/nowait): it must not wait, and whatever would wait
// fails at once. True when it answered; false (its response dropped) sends
// the request to the handler on a worker, as if the try had not run, so it
// must change nothing a second run would see. An exception it lets out
// counts as false.
using QuickTry = std::function<bool(const Request&, Response&)>;

struct Route {
  Handler handler;
  // Empty: the route proves nothing about its callers (kOpen).
  HeadCheck check;
  // Empty: every request goes to a worker.
  QuickTry quick;
};

class Routes {
 public:
  // Serves `method` (compared exactly) on `path` (compared exactly with the
  // request's decoded path), a body first passing `check`. Registering a
  // pair again replaces its route.
  void Handle(std::string method, std::string path, Handler handler, HeadCheck check = {},
              QuickTry quick = {});
  // Serves `path` for every method that has no handler of its own there,
  // whatever method the request parser accepted.
  void HandleAnyMethod(std::string path, Handler handler, HeadCheck check = {});

  // The route for a request, or nullptr when none serves it; the server
  // then answers NotFound without reading the request's body.
  const Route* Find(std::string_view method, std::string_view path) const;

 private:
  struct PathRoutes {
    std::map<std::string, Route, std::less<>> by_method;
    Route any_method;
  };
  std::map<std::string, PathRoutes, std::less<>> paths_;
};

}  // namespace quellith::httpserver
