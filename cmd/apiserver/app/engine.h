// The listener that serves the REST API on the API port.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/config/config_file.h"
#include "util/common/node_env.h"
#include "util/httpserver/server.h"
#include "util/result/result.h"

namespace quellith::executor {
class Executor;
}

namespace quellith::apiserver_app {

// The API listener's limits:
//   headers 64 KiB (request line and headers; a bearer token and the longest
//     condition query fit many times over);
//   bodies 32 MiB for a caller whose administrator token the route's chain
//     accepted before the body (the member nodes' programs carry it), the
//     largest sync body a leader sends a member (every job, token or device
//     row of a networking) with room to spare; 64 KiB for every other
//     caller (registration, the SDK, the routes other nodes call without a
//     token, and every registered user: registration is open), whose bodies
//     are small;
//   the administrator's bodies being read or served at once 256 MiB
//     together (eight of the largest), counted as they arrive, so that many
//     peers sending large bodies cannot add up to gigabytes;
//   everything held for every other caller (heads being read, their
//     bodies) 16 MiB together, so that floods, unauthenticated or by
//     self-registered users, cannot bloat the server;
//   512 connections, 64 of them from one address, so that one host cannot
//     fill the port, and with `members` 192 of them kept for the
//     networking's members (their agents, schedulers, daemons and
//     forwarded calls), so that no number of other addresses can cut the
//     node's API off from them;
//   64 workers: handlers block on the database (up to its 10 s busy
//     time-out) and on other servers (3 s per call): a member's request
//     waits on the leader, whose own pool also serves the forwarded requests
//     of every member; a disband resets this node through its own route,
//     which needs a second worker of this pool while the first waits. A
//     forwarded request is never forwarded again, so no request holds more
//     than one worker per server, and fan-outs run on the process executor;
//     64 leaves room for a networking's members forwarding at once while
//     the threads stay cheap (their stacks are reserved, not resident);
//   up to 3 I/O threads (no more than the host's cores), so that large
//   listings to many peers are written side by side while the idle server
//   keeps at most 24 threads;
//   the request line within 3 s and with its headers within 10 s, a body
//   within 60 s (32 MiB on a
//   slow link), a reply written within 30 s, kept-alive connections closed
//   after 15 s without a request.
httpserver::Limits ApiListenerLimits(
    std::shared_ptr<const httpserver::MemberAddresses> members = nullptr);

// Keeps freed heap memory mapped instead of handing it back after every
// request: a listing builds and frees replies of tens to hundreds of KiB,
// and with the allocator's defaults each one maps fresh pages and unmaps
// them again, so page faults and TLB flushes came to cost several times
// the listing itself. Up to 32 MiB of free memory stays with each of at
// most 4 allocator arenas while requests come (the listener gives it back
// once its workers are idle); blocks of 4 MiB and more are still mapped on
// their own.
// Call once at start-up, before the workers run.
void TuneAllocatorForServing();

// Where the routes find this node: the node env file that names its IP and
// type, and the API port every server of its networking listens on (0: the
// process's). The defaults are the production places; tests point them at
// their own file and ports.
struct ApiNode {
  std::string env_file = std::string(util::kNodeEnvFilePath);
  int api_port = 0;
  // The administrator password whose proof the server gives other nodes'
  // programs and asks of the servers it forwards to; nullopt: the
  // process's setting (settings::AdminPassword()). Without either the
  // server proves nothing.
  std::optional<std::string> admin_password;
};

// The API's routes: the route table with its middleware over the handler
// objects built so far (a group without one answers 404), this node's IP
// from the node env file and the process's API port. The handlers take the
// configuration's platform block as it is now. Fails with "invalid platform
// settings, <cause>" for a bad scan range. Every fan-out and every piece
// of work that outlives its request runs on `work` (router::NewApiExecutor()
// when null); its owner shuts it down (Executor::Shutdown) once serving has
// stopped and before the store closes.
Result<httpserver::Routes> NewApiRoutes(const config::PlatformCommands& platform = {},
                                        std::shared_ptr<executor::Executor> work = nullptr,
                                        const ApiNode& node = {});

// Serves NewApiRoutes on `address` with ApiListenerLimits(`members`);
// `on_done` runs once serving has ended. ":<port>" (no host) serves every interface: IPv6
// and IPv4 on one socket, IPv4 alone on a host without IPv6. Fails with NewApiRoutes' error or
// "listen tcp <address>: <cause>".
Result<std::unique_ptr<httpserver::Server>> StartApiListener(
    std::string_view address, std::function<void()> on_done = {},
    const config::PlatformCommands& platform = {},
    std::shared_ptr<executor::Executor> work = nullptr,
    std::shared_ptr<const httpserver::MemberAddresses> members = nullptr);

}  // namespace quellith::apiserver_app
