// Test helpers that speak HTTP over plain loopback sockets, byte by byte
// where needed, to play peers that no well-behaved client library would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace quellith::httpserver::testing {

using namespace std::chrono_literals;

class RawConnection {
 public:
  // Connects to `host`:`port`, from the local address `source` when given
  // (any loopback address serves as a host of its own).
  explicit RawConnection(int port, const char* host = "127.0.0.1", const char* source = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return ok_; }
  // Ends both directions; a Send blocked on another thread returns.
  void Shutdown() { shutdown(fd_, SHUT_RDWR); }

  // False once the peer is gone.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One reply (status line, headers and a Content-Length body, none for a
  // reply to HEAD), or what arrived of it when the peer closed or `within`
  // passed.
  std::string ReadResponse(std::chrono::milliseconds within = 5s, bool to_head = false) {
    const auto until = std::chrono::steady_clock::now() + within;
    std::string text;
    for (;;) {
      const size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        const size_t at = Lower(text.substr(0, end)).find("\ncontent-length:");
        if (at != std::string::npos && !to_head)
          length = std::strtoul(text.c_str() + at + 16, nullptr, 10);
        if (text.size() >= end + 4 + length) {
          rest_ = text.substr(end + 4 + length);
          return text.substr(0, end + 4 + length);
        }
      }
      if (!ReadSome(text, until)) return text;
    }
  }

  // True when the peer closes the connection within `within`; what it
  // sends before is dropped.
  bool ClosedWithin(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    std::string ignored;
    for (;;) {
      ignored.clear();
      const int got = ReadOnce(ignored, until);
      if (got <= 0) return got == 0;
    }
  }

 private:
  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  // 1 data read, 0 closed (or reset), -1 time is up.
  int ReadOnce(std::string& text, std::chrono::steady_clock::time_point until) {
    if (!rest_.empty()) {
      text += rest_;
      rest_.clear();
      return 1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    text.append(chunk, static_cast<size_t>(n));
    return 1;
  }
  bool ReadSome(std::string& text, std::chrono::steady_clock::time_point until) {
    return ReadOnce(text, until) == 1;
  }

  int fd_ = -1;
  bool ok_ = false;
  std::string rest_;
};

// The status code of a reply text, or 0.
inline int StatusOf(std::string_view reply) {
  if (!reply.starts_with("HTTP/1.")) return 0;
  return std::atoi(std::string(reply.substr(9, 3)).c_str());
}

inline std::string BodyOf(std::string_view reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(reply.substr(end + 4));
}

// One request on a connection of its own (from `source` when given); the
// reply text ("" for none).
inline std::string Exchange(int port, std::string_view request,
                            std::chrono::milliseconds within = 5s, const char* source = nullptr) {
  RawConnection connection(port, "127.0.0.1", source);
  if (!connection.ok() || !connection.Send(request)) return "";
  return connection.ReadResponse(within);
}

// Sends `head`, then `fill` bytes of 'a' in 64 KiB pieces, then `tail`, on a
// thread of its own, while reading the reply; sending stops once the reply
// is in or the peer is gone. The reply text, "" when none came in `within`.
inline std::string Flood(int port, std::string head, size_t fill, std::string tail,
                         std::chrono::milliseconds within = 10s) {
  RawConnection connection(port);
  if (!connection.ok()) return "";
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string piece(64 * 1024, 'a');
    if (!connection.Send(head)) return;
    for (size_t sent = 0; sent < fill && !stop.load(); sent += piece.size()) {
      if (!connection.Send(
              std::string_view(piece).substr(0, std::min(piece.size(), fill - sent)))) {
        return;
      }
    }
    if (!stop.load()) connection.Send(tail);
  });
  std::string reply = connection.ReadResponse(within);
  stop.store(true);
  connection.Shutdown();
  sender.join();
  return reply;
}

// The resident memory of this process, in KiB.
inline long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Whether a process's resident size measures what our code holds. Under
// AddressSanitizer it does not: freed blocks wait in a quarantine, every
// block carries red zones and every touched page a shadow, so a bound on
// resident growth there fails for reasons of the sanitizer's own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentSizeMeasuresOurCode = false;
#else
inline constexpr bool kResidentSizeMeasuresOurCode = true;
#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of heap bytes in use (GCC ships no header
// that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The memory this process holds for its work, in KiB: its resident size,
// or under AddressSanitizer the heap bytes in use (which is what a bound
// on a server's growth is about, and stricter than the resident size).
inline long HeldKiB() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  return ResidentKiB();
#endif
}

}  // namespace quellith::httpserver::testing
