// Counts the HTTP requests a namespace's server receives on one TCP port
// whose request line holds every one of some needles, read off a packet
// socket: the programs under measurement run unchanged and log nothing
// more. The multi-node bed uses it to count the administrator-token fetches
// each API server answers.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quellith::bench {

// A packet socket seeing every IPv4 packet of the calling thread's network
// namespace (call it on a thread inside the namespace), -1 when it cannot be
// opened (needs CAP_NET_RAW).
int OpenPacketSocket();

class RequestLineCounter {
 public:
  // Takes `packet_socket` (from OpenPacketSocket) and reads it on a thread of
  // its own until destroyed. A request is counted once: on the segment,
  // received (never sent) by the namespace, to `port`, whose payload starts
  // with a request line holding every needle.
  RequestLineCounter(int packet_socket, int port, std::vector<std::string> needles);
  ~RequestLineCounter();
  RequestLineCounter(const RequestLineCounter&) = delete;
  RequestLineCounter& operator=(const RequestLineCounter&) = delete;

  // False when the socket could not be opened: Count stays 0.
  bool Reading() const { return socket_ >= 0; }
  int Count() const { return count_.load(); }

 private:
  void Read();
  bool Matches(const unsigned char* packet, size_t size) const;

  int socket_;
  int port_;
  std::vector<std::string> needles_;
  std::atomic<int> count_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace quellith::bench
