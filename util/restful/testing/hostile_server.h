// Loopback servers that misbehave the way a broken or hostile peer does, for
// tests that every outgoing call still ends by its deadline with bounded
// memory: one that accepts and never answers, one that drips its reply a
// byte at a time, and ones that stream endless headers or bodies.
// Header-only, raw sockets; include it from tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellith::restful::testing {

// What the server does on each connection: after the request has arrived
// (or at once, when `wait_for_request` is false) it sends `prefix`, then
// `filler` over and over: as fast as the client reads when `pace` is zero,
// else one byte per `pace`. Both empty: it holds the connection open and
// says nothing.
struct Behaviour {
  std::string name;
  std::string prefix;
  std::string filler;
  std::chrono::milliseconds pace{0};
  bool wait_for_request = true;
};

// Accept and never answer.
inline Behaviour Silent() { return {.name = "accepts and never answers"}; }
// The status line, then one byte of a header per second, for ever.
inline Behaviour DripHeaders() {
  return {.name = "drips its headers",
          .prefix = "HTTP/1.1 200 OK\r\nX-Slow: ",
          .filler = "a",
          .pace = std::chrono::seconds(1)};
}
// Full headers announcing a small body, then one byte of it per second.
inline Behaviour DripBody() {
  return {
      .name = "drips its body",
      .prefix = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{",
      .filler = " ",
      .pace = std::chrono::seconds(1)};
}
// A chunked body whose chunks come one per second, each one byte.
inline Behaviour DripChunks() {
  return {.name = "drips small chunks",
          .prefix = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
          .filler = "1\r\n \r\n",
          .pace = std::chrono::milliseconds(150)};
}
// An endless header line, as fast as the client reads.
inline Behaviour EndlessHeaderLine() {
  return {.name = "sends one endless header line",
          .prefix = "HTTP/1.1 200 OK\r\nX-Long: ",
          .filler = std::string(4096, 'h')};
}
// Endless short headers, as fast as the client reads.
inline Behaviour EndlessHeaders() {
  return {.name = "sends endless headers",
          .prefix = "HTTP/1.1 200 OK\r\n",
          .filler = "X-Many: abcdefghijklmnopqrstuvwxyz\r\n"};
}
// A body without a length, read until the peer closes: it never does.
inline Behaviour EndlessBody() {
  return {
      .name = "sends an endless body",
      .prefix = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
      .filler = std::string(64 * 1024, 'b')};
}
// Endless chunks.
inline Behaviour EndlessChunks() {
  return {.name = "sends endless chunks",
          .prefix = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
          .filler = "4000\r\n" + std::string(0x4000, 'c') + "\r\n"};
}
// A body announced as 10 GiB and sent as fast as the client reads.
inline Behaviour HugeLength() {
  return {.name = "announces a huge body",
          .prefix = "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n",
          .filler = std::string(64 * 1024, 'l')};
}
// A compressed body that expands far beyond its size on the wire.
inline Behaviour CompressedBomb(const std::string& gzip_body) {
  return {.name = "sends a compression bomb",
          .prefix = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(gzip_body.size()) + "\r\n\r\n" + gzip_body};
}

class HostileServer {
 public:
  explicit HostileServer(Behaviour behaviour, const std::string& ip = "127.0.0.1")
      : behaviour_(std::move(behaviour)) {
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0) {
      return;
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~HostileServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& connection : connections_) connection.join();
    close(listener_);
    close(stop_);
  }

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  // Waits for `events` on fd or the stop signal; false once stopped.
  bool Wait(int fd, short events, int timeout_ms) const {
    pollfd entries[2] = {{fd, events, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      const int ready = poll(entries, 2, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      return ready >= 0 && !(entries[1].revents & POLLIN);
    }
  }

  void AcceptLoop() {
    while (Wait(listener_, POLLIN, -1)) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      connections_.emplace_back([this, client] {
        Serve(client);
        close(client);
      });
    }
  }

  // Sends all of `data`; false when the client went away or the server stops.
  bool SendAll(int client, const char* data, size_t size) const {
    while (size > 0) {
      if (!Wait(client, POLLOUT, -1)) return false;
      const ssize_t n = send(client, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void Serve(int client) const {
    if (behaviour_.wait_for_request) {
      // Reads the request head (and anything after it) once it has come.
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        if (!Wait(client, POLLIN, -1)) return;
        const ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
      }
    }
    if (!SendAll(client, behaviour_.prefix.data(), behaviour_.prefix.size())) return;
    if (behaviour_.filler.empty()) {
      Wait(client, 0, -1);  // hold the connection until the server stops
      return;
    }
    for (size_t at = 0;; at = (at + 1) % behaviour_.filler.size()) {
      if (behaviour_.pace.count() == 0) {
        if (!SendAll(client, behaviour_.filler.data(), behaviour_.filler.size())) return;
        continue;
      }
      if (!SendAll(client, behaviour_.filler.data() + at, 1)) return;
      // Sleeps one pace unless the server stops meanwhile.
      if (!Wait(-1, 0, static_cast<int>(behaviour_.pace.count()))) return;
    }
  }

  Behaviour behaviour_;
  int stop_ = -1;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // touched by the acceptor only
};

#if defined(__SANITIZE_ADDRESS__)
// The bytes the sanitizer's heap has mapped (GCC ships no header that
// declares it). It only grows, so it is a peak.
extern "C" size_t __sanitizer_get_heap_size();
#endif

// The most memory the process has held for its data so far, in bytes: its
// peak resident size, or under AddressSanitizer the heap it has mapped. The
// sanitizer gives every thread a fake stack of its own whose touched pages
// count as resident, so a test that starts a dozen threads would measure
// the sanitizer rather than what our code buffers.
inline long PeakHeldBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_heap_size());
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024L;
#endif
}

}  // namespace quellith::restful::testing
