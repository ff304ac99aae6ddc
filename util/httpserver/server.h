// An event-driven HTTP/1.1 listener: one I/O thread reads every connection
// without blocking, and only a complete request reaches a worker of a small
// pool. Idle or slow peers therefore hold a socket and a little memory, never
// a worker, and cannot keep others from being answered.
//
// Per connection: the request line and headers must arrive within
// `header_timeout` and fit `max_header_bytes` (else 431); a body must fit
// `max_body_bytes` (else 413, refused from its Content-Length before any of
// it is read) and arrive within `body_timeout`; a malformed request is
// answered 400. After a refusal the connection is closed. A path that no
// route serves is answered 404 without reading its body. Keep-alive
// connections are closed after `idle_timeout` without a new request.
// Beyond `max_connections` open connections a new one is closed at once.
// Bodies being read or served at one time hold at most
// `max_bodies_in_flight` bytes (a body counts with its declared length, a
// chunked one with `max_body_bytes`); a request that would go beyond is
// answered 503 before its body is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/httpserver/routes.h"
#include "util/result/result.h"

namespace quellith::httpserver {

struct Limits {
  size_t max_header_bytes = 64 * 1024;  // request line and headers
  size_t max_body_bytes = 64 * 1024;
  size_t max_bodies_in_flight = 8 * 1024 * 1024;
  size_t max_connections = 512;
  size_t workers = 2;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds body_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(15)};
};

class Server {
 public:
  // Binds `address` ("host:port", ":port" for all IPv4 interfaces, "[v6]:port";
  // port 0 asks for any free port) and serves `routes` on threads named
  // after `name` (15 characters show). The port is bound exclusively: a port
  // another socket holds fails with "listen tcp <address>: <system error>";
  // a bad address with "invalid listen address \"<address>\"". `on_done`,
  // when given, runs on the I/O thread once serving has ended.
  static Result<std::unique_ptr<Server>> Start(Routes routes, std::string_view address,
                                               std::string name, Limits limits = {},
                                               std::function<void()> on_done = {});

  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (the chosen one when the address asked for port 0).
  int port() const;
  // True once serving has ended.
  bool Done() const;
  // True when serving ended without Stop() having been asked for.
  bool Failed() const;
  // Closes the listening socket and every connection, lets running handlers
  // finish and joins all threads. Safe from any thread but a handler's, and
  // more than once.
  void Stop();

  struct State;  // the implementation's own

 private:
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quellith::httpserver
