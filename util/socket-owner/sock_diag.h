// One TCP socket asked of the kernel by its four ends through the socket
// diagnostics netlink interface (sock_diag(7)): the kernel looks the one
// socket up in its connection hash, where reading /proc/net/tcp walks every
// bucket of the machine's table. Used by SocketOwner; not a public
// interface of the package.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>

#include "util/result/result.h"

namespace quellith::sockowner::diag {

// An address as the kernel compares it: 16 bytes, IPv4 as its IPv4-mapped
// IPv6 form.
using Address = std::array<unsigned char, 16>;

bool IsMapped(const Address& address);

// What the kernel reports of one socket. `state` is the kernel's TCP state
// number (TCP_ESTABLISHED = 1 ... TCP_SYN_RECV = 3, TCP_TIME_WAIT = 6,
// TCP_LISTEN = 10); a connection not yet fully open on the accepting side
// is reported as TCP_SYN_RECV with uid 0, whoever listens, and one in
// TIME_WAIT with uid 0 too.
struct Socket {
  uid_t uid = 0;
  int state = 0;
  Address local{};
  int local_port = 0;
  Address remote{};
  int remote_port = 0;
};

// The socket of the calling thread's network namespace (the netlink socket
// is made by the calling thread) whose own end is local:local_port and far
// end remote:remote_port, asked as `family` (AF_INET takes IPv4-mapped
// addresses, AF_INET6 any). The kernel may answer with a listener of the
// local port when no connection has those ends: callers compare the ends
// they get. None when the kernel answers that it has no such socket (which
// is also its answer when it lacks the TCP diagnostics). An error when the
// question could not be asked or the answer not read.
Result<std::optional<Socket>> Lookup(int family, const Address& local, int local_port,
                                     const Address& remote, int remote_port);

// Reads the kernel's answer to the request of sequence number `sequence`
// (its `size` bytes, at most 8192): the socket, none for ENOENT, an error
// naming the kernel's errno for another error, and "... it is malformed"
// for an answer the kernel does not give (short, of another request, an
// error number that is no negated errno).
Result<std::optional<Socket>> ReadAnswer(const unsigned char* answer, size_t size,
                                         uint32_t sequence);

}  // namespace quellith::sockowner::diag
