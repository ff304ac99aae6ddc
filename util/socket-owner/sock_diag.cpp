#include "util/socket-owner/sock_diag.h"

#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quellith::sockowner::diag {
namespace {

// A netlink socket closed on every way out.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The kernel's words of an address for `family`: one for AF_INET (the last
// of the mapped form), four for AF_INET6.
void PutAddress(int family, const Address& address, __be32 (&words)[4]) {
  if (family == AF_INET) {
    std::memcpy(&words[0], address.data() + 12, 4);
  } else {
    std::memcpy(words, address.data(), 16);
  }
}

Address TakeAddress(int family, const __be32 (&words)[4]) {
  Address address{};
  if (family == AF_INET) {
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, &words[0], 4);
  } else {
    std::memcpy(address.data(), words, 16);
  }
  return address;
}

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

}  // namespace

bool IsMapped(const Address& address) {
  return std::all_of(address.begin(), address.begin() + 10, [](unsigned char b) { return b == 0; }) &&
         address[10] == 0xff && address[11] == 0xff;
}

Result<std::optional<Socket>> Lookup(int family, const Address& local, int local_port,
                                     const Address& remote, int remote_port) {
  auto fail = [](std::string_view step, int error) {
    return std::unexpected(Error(fmt::format("{} failed, {}", step, std::strerror(error))));
  };
  NetlinkSocket netlink;
  if (netlink.fd() < 0) return fail("open a socket diagnostics netlink socket", errno);

  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // One socket by its ends, not a dump of the table.
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<__u8>(family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_ext = 0;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = htons(static_cast<uint16_t>(local_port));
  request.body.id.idiag_dport = htons(static_cast<uint16_t>(remote_port));
  PutAddress(family, local, request.body.id.idiag_src);
  PutAddress(family, remote, request.body.id.idiag_dst);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return fail("send the socket diagnostics request", errno);
  }
  // The kernel answers while sending returns, so the answer is already
  // queued: never wait for it.
  alignas(nlmsghdr) unsigned char buffer[8192];
  const ssize_t size = recv(netlink.fd(), buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
  if (size < 0) return fail("read the socket diagnostics answer", errno);
  if (static_cast<size_t>(size) > sizeof buffer) {
    return std::unexpected(Error("read the socket diagnostics answer failed, it is too long"));
  }
  return ReadAnswer(buffer, static_cast<size_t>(size), request.header.nlmsg_seq);
}

Result<std::optional<Socket>> ReadAnswer(const unsigned char* answer, size_t size,
                                         uint32_t sequence) {
  alignas(nlmsghdr) unsigned char buffer[8192];
  if (size > sizeof buffer) {
    return std::unexpected(Error("read the socket diagnostics answer failed, it is too long"));
  }
  std::memcpy(buffer, answer, size);
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
  if (size < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size ||
      header->nlmsg_seq != sequence) {
    return std::unexpected(Error("read the socket diagnostics answer failed, it is malformed"));
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
      return std::unexpected(Error("read the socket diagnostics answer failed, it is malformed"));
    }
    // The kernel sends a negated errno; any other number (an ack's 0, or
    // INT_MIN, whose negation does not exist) is no answer it gives.
    const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
    if (error == -ENOENT) return std::nullopt;
    if (error >= 0 || error < -4095) {
      return std::unexpected(Error("read the socket diagnostics answer failed, it is malformed"));
    }
    return std::unexpected(Error(
        fmt::format("ask the kernel's socket diagnostics failed, {}", std::strerror(-error))));
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return std::unexpected(Error("read the socket diagnostics answer failed, it is malformed"));
  }
  inet_diag_msg message{};
  std::memcpy(&message, NLMSG_DATA(header), sizeof message);
  if (message.idiag_family != AF_INET && message.idiag_family != AF_INET6) {
    return std::unexpected(Error("read the socket diagnostics answer failed, it is malformed"));
  }
  return Socket{.uid = message.idiag_uid,
                .state = message.idiag_state,
                .local = TakeAddress(message.idiag_family, message.id.idiag_src),
                .local_port = ntohs(message.id.idiag_sport),
                .remote = TakeAddress(message.idiag_family, message.id.idiag_dst),
                .remote_port = ntohs(message.id.idiag_dport)};
}

}  // namespace quellith::sockowner::diag
