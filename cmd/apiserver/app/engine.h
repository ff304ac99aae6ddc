// The listener that serves the REST API on the API port.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/httpserver/server.h"

namespace quellith::apiserver_app {

// The API listener's limits:
//   headers 64 KiB (request line and headers; a bearer token and the longest
//     condition query fit many times over);
//   bodies 32 MiB, the largest sync body a leader sends a member (every job,
//     token or device row of a networking) with room to spare;
//   bodies being read or served at once 256 MiB together (eight of the
//     largest), so that many peers sending large bodies cannot add up to
//     gigabytes;
//   512 connections;
//   32 workers: handlers block on the database (up to its 10 s busy time-out)
//     and on calls to the leader (3 s each), so a few slow requests must not
//     hold every worker, while the threads stay cheap;
//   request line and headers within 10 s, a body within 60 s (32 MiB on a
//   slow link), a reply written within 30 s, kept-alive connections closed
//   after 15 s without a request.
httpserver::Limits ApiListenerLimits();

// The API's routes. The route table and its middleware come with their own
// package; until then every path answers 404, which still lets clients and
// tests see that the API port is served.
httpserver::Routes NewApiRoutes();

// Serves NewApiRoutes on `address` with ApiListenerLimits; `on_done` runs
// once serving has ended. Fails with "listen tcp <address>: <cause>".
std::expected<std::unique_ptr<httpserver::Server>, std::string> StartApiListener(
    std::string_view address, std::function<void()> on_done = {});

}  // namespace quellith::apiserver_app
