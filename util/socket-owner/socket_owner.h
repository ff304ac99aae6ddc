// Which local account owns a TCP socket of this machine, as the kernel lists
// it. A loopback address proves only that a caller runs on this machine;
// the owning account says who it is. The API server asks it of a caller's
// socket, a client of the socket that accepted its connection before it
// sends a credential. The kernel gives a socket the account of the thread
// that made it; a connection waiting to be accepted belongs to its
// listener's, an accepted one to the account of the thread that took it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::sockowner {

// One end of a TCP connection: an IPv4 or IPv6 address in text (brackets
// and an IPv4-mapped IPv6 form accepted) and a port.
struct Endpoint {
  std::string ip;
  int port = 0;
};

// The account of the socket listed in `table` (the text of /proc/net/tcp
// or /proc/net/tcp6) whose own end is `local` and whose far end is
// `remote`; an IPv4 address matches its IPv4-mapped IPv6 form. A socket
// waiting out TIME_WAIT is owned by nobody (the kernel lists uid 0 for it)
// and never matches. None when no row matches or an endpoint is not an
// address.
std::optional<uid_t> FindOwner(std::string_view table, const Endpoint& local,
                               const Endpoint& remote);

// The account of the socket of the calling thread's network namespace
// whose own end is `local` and whose far end is `remote`, as FindOwner
// promises (an IPv4 address also matches an IPv6 dual-stack socket's
// IPv4-mapped form, a socket in TIME_WAIT matches never), asked of the
// kernel for that one socket through its socket diagnostics (sock_diag(7))
// rather than read from the whole tables. When the kernel finds no such
// socket (also its answer when it lacks the TCP diagnostics) or cannot be
// asked (no netlink socket diagnostics, a refused or unreadable answer),
// FindOwner over /proc/thread-self/net/tcp and tcp6 decides: the owner is
// always the kernel's word, never assumed, and only a socket the kernel
// does not find pays for reading the whole tables. A connection the
// accepting side has not taken yet is its listener's, as in the tables. Fails with "find the owner of
// the socket <local> -> <remote> failed, <cause>" when neither way can be
// taken (kFailed, both causes given) or no socket has those ends
// (kNotFound, "no such socket").
Result<uid_t> SocketOwner(const Endpoint& local, const Endpoint& remote);

// What SocketOwner falls back to, alone: FindOwner over both tables of the
// calling thread's namespace (/proc/thread-self/net/tcp and tcp6) read
// whole, with SocketOwner's failures. Reading them makes the kernel walk
// every bucket of the machine's connection table, whatever the namespace.
Result<uid_t> SocketOwnerFromTables(const Endpoint& local, const Endpoint& remote);

// "127.0.0.1:18080", "[::1]:18080".
std::string EndpointText(const Endpoint& endpoint);

// The account's name from the system's user database, else its number:
// "nobody (uid 65534)" or "uid 4242".
std::string AccountText(uid_t uid);

// True when the address (as Endpoint's ip) is on loopback (127.0.0.0/8,
// ::1, also IPv4-mapped).
bool IsLoopback(std::string_view ip);

}  // namespace quellith::sockowner
