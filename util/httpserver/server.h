// An event-driven HTTP/1.1 listener: a few I/O threads read and write every
// connection without blocking, and only a complete request reaches a worker
// of a small pool. Idle or slow peers therefore hold a socket and a little
// memory, never a worker, and cannot keep others from being answered. The
// handlers of one connection never run at the same time (each connection is
// served in order on a strand), whichever I/O thread runs them.
//
// Per connection: the request line must arrive within
// `request_line_timeout` and the whole head (request line and headers)
// within `header_timeout`, fitting `max_header_bytes` (else 431). A request
// with no Host header (HTTP/1.1) or with two, or whose Transfer-Encoding does
// not end in "chunked", is answered 400. A path that no route serves is
// answered 404 without reading its body. Before a body is read, the route's
// head check decides from the request line, headers and peer what the caller
// proved (routes.h): a refused request is answered with the check's reply
// and its body is never read; a caller who proved nothing may send at most
// `max_open_body_bytes`, a proven one `max_body_bytes` (else 413, refused
// from its Content-Length before any of it is read, or as a chunked body
// grows beyond). A body must arrive within `body_timeout`; a malformed
// request is answered 400. After a refusal the connection is closed.
// Keep-alive connections are closed after `idle_timeout` without a new
// request.
//
// Memory: the bytes a connection holds (its read buffer and its body, the
// latter until the answer is written) are counted as they arrive. Those of
// proven callers share `max_bodies_in_flight`; everything else (heads being
// read, bodies of open routes) shares `max_open_bytes_in_flight`. A request
// whose bytes would go beyond its budget is answered 503 and its connection
// closed. After a burst of held memory has been given back, freed heap
// memory is returned to the system.
//
// Beyond `max_connections` open connections, or `max_connections_per_address`
// from one peer address, a new connection is closed at once.
//
// Members: when the limits name the networking's member addresses, their
// connections are never refused for another peer's sake. Peers that are not
// members may hold at most `max_connections` less `member_connections`
// connections together, so that room stays for every member's probe and
// call however many addresses a flood comes from; members are not held to
// the per-address cap, and their heads count against the budget of proven
// callers. Once the non-members hold `crowded_share` of their room, their
// new requests must arrive within `crowded_timeout` (idle kept-alive ones
// too), so that held connections give their room back sooner.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/httpserver/member_addresses.h"
#include "util/httpserver/routes.h"
#include "util/result/result.h"

namespace quellith::httpserver {

struct Limits {
  size_t max_header_bytes = 64 * 1024;     // request line and headers
  size_t max_body_bytes = 64 * 1024;       // for a caller the head check proved
  size_t max_open_body_bytes = 64 * 1024;  // for one who proved nothing (capped by the above)
  size_t max_bodies_in_flight = 8 * 1024 * 1024;       // held for proven callers
  size_t max_open_bytes_in_flight = 16 * 1024 * 1024;  // held for everyone else
  size_t max_connections = 512;
  size_t max_connections_per_address = 64;  // well below max_connections
  // The member addresses (none: every peer is treated alike, and nothing is
  // kept back), and the connections kept for them alone.
  std::shared_ptr<const MemberAddresses> members;
  size_t member_connections = 128;  // below max_connections
  double crowded_share = 0.5;       // of the non-members' room
  std::chrono::milliseconds crowded_timeout{std::chrono::seconds(1)};
  size_t workers = 2;
  // Threads reading and writing sockets (at least one). More than one lets
  // large replies to many peers go out side by side; see HostIoThreads().
  size_t io_threads = 1;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds request_line_timeout{std::chrono::seconds(3)};  // within the above
  std::chrono::milliseconds body_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(15)};
};

// min(`at_most`, the host's hardware threads), at least one: the I/O threads
// for a busy listener that should not take more cores than the host has.
size_t HostIoThreads(size_t at_most);

class Server {
 public:
  // Binds `address` ("host:port", ":port" for all IPv4 interfaces, "[v6]:port";
  // port 0 asks for any free port) and serves `routes` on threads named
  // after `name` (15 characters show). The port is bound exclusively: a port
  // another socket holds fails with "listen tcp <address>: <system error>";
  // a bad address with "invalid listen address \"<address>\"". `on_done`,
  // when given, runs on the last I/O thread to end once serving has ended.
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
