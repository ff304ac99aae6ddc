// An HTTP server (cpp-httplib) serving on a thread of its own, for test
// fixtures that script replies with httplib's handlers. httplib holds a
// worker per connection from accept to close, so idle peers can starve it:
// the programs' listeners use util/httpserver instead. Part of
// quellith_restful_testing, which tests, benches and test doubles link and
// no program does (httplib brings OpenSSL with it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace httplib {
class Server;
}

namespace quellith::restful::testing {

class ServerThread {
 public:
  // Binds `server` to `address` (a listen address as SplitListenAddress
  // reads it) and serves it on a thread named `name` (at most 15 characters
  // show). The port is bound exclusively: a port that
  // another socket holds fails with "listen tcp <address>: <system error>".
  // `on_done`, when given, runs on the serving thread once serving has ended,
  // whether stopped or failed.
  static Result<std::unique_ptr<ServerThread>> Start(std::unique_ptr<httplib::Server> server,
                                                     std::string_view address, std::string name,
                                                     std::function<void()> on_done = {});

  ~ServerThread();  // Stop()
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // The bound port (the chosen one when the address asked for port 0).
  int port() const;
  // True once serving has ended.
  bool Done() const;
  // True when serving ended without Stop() having been asked for.
  bool Failed() const;
  // Stops accepting, closes the listening socket and waits for the serving
  // thread. Safe to call more than once, and before serving has begun.
  void Stop();

 private:
  struct State;
  explicit ServerThread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quellith::restful::testing
