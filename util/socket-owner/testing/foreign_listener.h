// A listener on a loopback port whose socket belongs to another local
// account, as an unprivileged process holding the API port while the API
// server is down: it accepts every connection and keeps every byte it is
// sent, answering nothing. Making a socket of another account needs root.
// Header-only; include it from tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace quellith::sockowner::testing {

class ForeignListener {
 public:
  // Listens on host:0 with a socket owned by `uid`; ok() tells whether it
  // does. The host is an IPv4 address (a loopback one, or 0.0.0.0) or an
  // IPv6 one ("::1", or "::" for a dual-stack socket that IPv4 callers
  // reach too).
  explicit ForeignListener(uid_t uid, const std::string& host = "127.0.0.1") {
    const bool v6 = host.find(':') != std::string::npos;
    // The file-system user of one thread owns the sockets it makes, and
    // changing it changes nothing for the other threads.
    std::thread([&] {
      syscall(SYS_setfsuid, uid);
      fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      syscall(SYS_setfsuid, 0);
    }).join();
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr);
      size = sizeof(sockaddr_in6);
      const int off = 0;
      if (fd_ >= 0) setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
      in4->sin_family = AF_INET;
      inet_pton(AF_INET, host.c_str(), &in4->sin_addr);
      size = sizeof(sockaddr_in);
    }
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size)) {
      return;
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // An accepted socket takes the account of the thread that accepts it.
    thread_ = std::thread([this, uid] {
      syscall(SYS_setfsuid, uid);
      Serve();
    });
  }
  ~ForeignListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // Connections accepted and read to their end so far, and every byte they
  // carried.
  int Accepted() const { return accepted_; }
  // Waits up to `limit` until `count` connections were read to their end.
  bool WaitForConnections(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (accepted_ < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::string Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Reads until the caller closes, or half a second of silence.
      char buffer[4096];
      for (;;) {
        pollfd readable{connection, POLLIN, 0};
        if (poll(&readable, 1, 500) <= 0) break;
        const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<size_t>(n));
      }
      close(connection);
      ++accepted_;
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace quellith::sockowner::testing
