// A small HTTP/1.1 client for tests of the engine over a real listener: one
// request per connection, sent from a chosen loopback source address so that
// tests can play a given peer. Header-only; include it from tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellith::router::testing {

struct HttpReply {
  int status = 0;  // 0 when no reply arrived
  std::string body;
};

// Sends `method target` to host:port from `source` (an IPv4 loopback
// address) with the headers and body, and reads the reply until the server
// closes the connection or `wait` passes. The wait is well beyond any
// deadline the server sets itself, so that a slow, crowded machine shows
// the server's own answer rather than a client that gave up first.
inline HttpReply Call(const std::string& host, int port, std::string_view method,
                      std::string_view target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      std::string_view body = "", const std::string& source = "127.0.0.1",
                      std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  HttpReply reply;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return reply;
  }
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    has_host = has_host || name == "Host";
    request += name + ": " + value + "\r\n";
  }
  if (!has_host) request += "Host: " + host + ":" + std::to_string(port) + "\r\n";
  request += "Connection: close\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string text;
  const auto until = std::chrono::steady_clock::now() + wait;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12) return reply;
  reply.status = std::stoi(text.substr(9, 3));
  if (const size_t end = text.find("\r\n\r\n"); end != std::string::npos) {
    reply.body = text.substr(end + 4);
  }
  return reply;
}

}  // namespace quellith::router::testing
