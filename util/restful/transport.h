// One HTTP exchange on a connection of its own: the transport under the
// envelope client and the heartbeat client.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result/result.h"
#include "util/stop/stop.h"

namespace quellith::restful {

class PeerProof;

using Headers = std::map<std::string, std::string>;

struct Reply {
  int status = 0;
  std::string body;
};

// Largest reply body of a call that answers one record, a short text or a
// write's envelope.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;  // 4 MiB
// Largest reply body of a listing (rows of a whole table, kept on a peer).
inline constexpr std::size_t kMaxListingReplyBytes = std::size_t{64} << 20;  // 64 MiB
// Largest status line plus headers of a reply.
inline constexpr std::size_t kMaxReplyHeaderBytes = std::size_t{64} << 10;  // 64 KiB

// Which calls to a server on this machine (a loopback address, or the
// call's own address) wait for the kernel to name the account that holds
// the server's socket before a byte is sent: any account can bind a port
// above 1024 while the real server is down.
enum class LocalServer {
  // A call that carries a credential: an Authorization header, or a
  // "password" or "token" in its query.
  kCheckWhenCredentialed,
  // Every call: its caller trusts the answer (reports it as the server's).
  kAlwaysCheck,
  // Every call: its body carries a password or token. The caller says so;
  // the body's text is never read for it.
  kCredentialInBody,
};

// What one call may cost: it ends by `deadline`, counted from its start,
// whatever the peer does, and refuses a reply body longer than `max_body`
// bytes (after any content decoding). It also ends as soon as `stop` is
// asked to stop: by default once the process stops (its calls in flight are
// cancelled, stop::Stop::CallToken).
struct CallLimits {
  std::chrono::milliseconds deadline;
  std::size_t max_body = kMaxReplyBytes;
  std::stop_token stop = ::quellith::stop::Process().CallToken();
};

// Sends `method` to `url` with the headers and, when given, the body, on a
// new connection that is closed afterwards (but see `proof` below). Only "http" URLs are served. No
// proxy is used and redirects are not followed. Host names go through the
// system resolver, whose own time-outs bound them; the programs' peers are
// addresses.
//
// Any reply, whatever its status, is returned whole. When no full reply
// arrives the call fails; the error text names the method and the URL
// without its query, then the cause:
//   Get "http://10.0.0.5:18080/path": connection refused or unreachable
//   Get "http://10.0.0.5:18080/path": call timed out after 3s
//   Get "http://10.0.0.5:18080/path": call cancelled, the program is stopping
//   Get "http://10.0.0.5:18080/path": reply body larger than 4194304 bytes refused
//   Get "http://10.0.0.5:18080/path": reply headers larger than 65536 bytes refused
// Memory of a call stays within the caps above, whatever the peer sends.
// A call whose `stop` is asked to stop ends at once, whatever step it is in
// (the peer may have had all of its request or part of it); one whose stop
// was asked for before it began sends nothing.
//
// A non-empty `source_address` (an IP of this machine) is bound as the
// connection's local address, so the peer sees the call come from it; a
// call that cannot bind it, or is given something other than an IP (an
// interface's name), fails.
//
// A call to a server on this machine that `local_server` checks is sent
// only when the socket that accepted it belongs to root or to this
// process's own account; else it fails, nothing sent, with
//   Get "http://127.0.0.1:18080/path": the server at 127.0.0.1:18080 is held by nobody (uid 65534),
//   not by root: nothing is sent to it (another account may hold the port while the API server is
//   down)
// or, when the kernel does not list the socket, "the account holding
// 127.0.0.1:18080 cannot be found, <cause>: nothing is sent to it".
// On a thread that must not wait (see util/nowait) nothing is sent and the
// call fails at once.
//
// With a `proof` (see peer_proof.h), a call that carries a credential is
// sent to a server on another machine only once that server has proven, on
// the same connection, that it holds the administrator password; else it
// fails, nothing sent, with
//   Get "http://10.0.0.5:18080/path": the server at 10.0.0.5:18080 did not prove that it holds
//   the administrator password (<why>): nothing is sent to it
// and the refusal is logged once for that server. The connection is then
// kept (proof's keep_idle) for the next call to the same server from the
// same local address, which is sent on it without a new proof; a GET or
// HEAD that a kept connection failed before any reply came is sent once
// more on a new connection. Without `proof` every call has a connection of
// its own.
Result<Reply> RoundTrip(std::string_view method, std::string_view url, const Headers& headers,
                        const std::optional<std::string>& body, const CallLimits& limits,
                        std::string_view source_address = {},
                        LocalServer local_server = LocalServer::kCheckWhenCredentialed,
                        PeerProof* proof = nullptr);

}  // namespace quellith::restful
