#include "bench/request_line_counter.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace quellith::bench {

int OpenPacketSocket() {
  // Datagram mode hands over the IP packet without the link header, which
  // differs between loopback and the bed's veth links.
  return socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
}

RequestLineCounter::RequestLineCounter(int packet_socket, int port,
                                       std::vector<std::string> needles)
    : socket_(packet_socket), port_(port), needles_(std::move(needles)) {
  reader_ = std::thread([this] { Read(); });
}

RequestLineCounter::~RequestLineCounter() {
  stop_ = true;
  reader_.join();
  if (socket_ >= 0) close(socket_);
}

void RequestLineCounter::Read() {
  if (socket_ < 0) return;
  // Only the heads matter: a longer packet is cut to the buffer.
  unsigned char packet[4096];
  while (!stop_) {
    pollfd wait{.fd = socket_, .events = POLLIN, .revents = 0};
    if (poll(&wait, 1, 200) <= 0) continue;
    sockaddr_ll from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = recvfrom(socket_, packet, sizeof packet, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got <= 0) continue;
    // Loopback shows each packet twice, once as sent: count the arrival only.
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    const size_t size = std::min(static_cast<size_t>(got), sizeof packet);
    if (Matches(packet, size)) ++count_;
  }
}

bool RequestLineCounter::Matches(const unsigned char* packet, size_t size) const {
  if (size < 20 || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_TCP) return false;
  const size_t ip_header = static_cast<size_t>(packet[0] & 0x0f) * 4;
  if (size < ip_header + 20) return false;
  const unsigned char* tcp = packet + ip_header;
  if (((tcp[2] << 8) | tcp[3]) != port_) return false;
  const size_t tcp_header = static_cast<size_t>(tcp[12] >> 4) * 4;
  if (size < ip_header + tcp_header) return false;
  const std::string_view payload(reinterpret_cast<const char*>(tcp + tcp_header),
                                 size - ip_header - tcp_header);
  const std::string_view line = payload.substr(0, payload.find("\r\n"));
  if (!line.starts_with("GET ") && !line.starts_with("POST ")) return false;
  for (const auto& needle : needles_)
    if (line.find(needle) == std::string_view::npos) return false;
  return true;
}

}  // namespace quellith::bench
