// The TCP connection attempts of a scan, many at once from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quellith::scannodes {

// How one attempt ended: no error when the connection opened.
struct AttemptOutcome {
  uint64_t id = 0;
  std::optional<std::string> error;
};

// Opens connections for a scan. Attempts run side by side: Start returns at
// once and the outcome comes out of a later Wait. One connector serves one
// scan on one thread.
class Connector {
 public:
  virtual ~Connector() = default;
  // Starts a TCP connection attempt to address:port (address a host-order
  // IPv4 number) that ends, open or not, within `limit`; an open connection
  // is closed at once and nothing is sent. `id` names the attempt in its
  // outcome. A failure to even begin (no descriptor left, say) is an
  // attempt that failed, reported by Wait like any other.
  virtual void Start(uint64_t id, uint32_t address, int port, std::chrono::milliseconds limit) = 0;
  // Blocks until at least one started attempt has ended and returns the
  // ended ones in the order they ended; returns none at once when no
  // attempt is under way.
  virtual std::vector<AttemptOutcome> Wait() = 0;
};

// Non-blocking sockets multiplexed with epoll. The error texts read like
// "dial tcp 10.0.0.7:10200: connect: connection refused" and
// "dial tcp 10.0.0.7:10200: i/o timeout". Sockets still open when the
// connector is destroyed are closed.
class SocketConnector final : public Connector {
 public:
  SocketConnector();
  ~SocketConnector() override;
  SocketConnector(const SocketConnector&) = delete;
  SocketConnector& operator=(const SocketConnector&) = delete;

  void Start(uint64_t id, uint32_t address, int port, std::chrono::milliseconds limit) override;
  std::vector<AttemptOutcome> Wait() override;

 private:
  struct Pending {
    int fd = -1;
    std::string target;  // "a.b.c.d:port"
    std::chrono::steady_clock::time_point deadline;
  };

  void Finish(uint64_t id, std::optional<std::string> error);

  int epoll_fd_ = -1;
  std::string epoll_error_;  // why epoll_fd_ could not be made
  std::map<uint64_t, Pending> pending_;
  std::vector<AttemptOutcome> ended_;
};

}  // namespace quellith::scannodes
