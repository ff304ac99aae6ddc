#include "pkg/externalapiserver/scan-nodes/connector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "pkg/externalapiserver/scan-nodes/ipv4.h"

namespace quellith::scannodes {

namespace {

using Clock = std::chrono::steady_clock;

// The system's text for an error number, starting in lower case as the
// other programs' dial errors do.
std::string ErrnoText(int number) {
  std::string text = std::strerror(number);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

SocketConnector::SocketConnector() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) epoll_error_ = ErrnoText(errno);
}

SocketConnector::~SocketConnector() {
  for (auto& [id, pending] : pending_) close(pending.fd);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void SocketConnector::Finish(uint64_t id, std::optional<std::string> error) {
  ended_.push_back({id, std::move(error)});
}

void SocketConnector::Start(uint64_t id, uint32_t address, int port,
                            std::chrono::milliseconds limit) {
  const std::string target = fmt::format("{}:{}", FormatIPv4(address), port);
  if (epoll_fd_ < 0) {
    return Finish(id, fmt::format("dial tcp {}: epoll: {}", target, epoll_error_));
  }
  if (port <= 0 || port > 65535) {
    return Finish(id, fmt::format("dial tcp {}: invalid port", target));
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Finish(id, fmt::format("dial tcp {}: socket: {}", target, ErrnoText(errno)));

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr.s_addr = htonl(address);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
    close(fd);
    return Finish(id, std::nullopt);
  }
  if (errno != EINPROGRESS) {
    const int number = errno;
    close(fd);
    return Finish(id, fmt::format("dial tcp {}: connect: {}", target, ErrnoText(number)));
  }
  epoll_event event{};
  event.events = EPOLLOUT;
  event.data.u64 = id;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    const int number = errno;
    close(fd);
    return Finish(id, fmt::format("dial tcp {}: epoll: {}", target, ErrnoText(number)));
  }
  pending_[id] = Pending{fd, target, Clock::now() + limit};
}

std::vector<AttemptOutcome> SocketConnector::Wait() {
  while (ended_.empty() && !pending_.empty()) {
    auto earliest = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) {
                      return a.second.deadline < b.second.deadline;
                    })->second.deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
    epoll_event events[256];
    const int ready =
        epoll_wait(epoll_fd_, events, 256, static_cast<int>(std::clamp<int64_t>(left, 0, 60000)));
    if (ready < 0 && errno != EINTR) {
      // The set cannot be watched any more: every attempt under way fails.
      const std::string cause = ErrnoText(errno);
      for (auto& [id, pending] : pending_) {
        close(pending.fd);
        Finish(id, fmt::format("dial tcp {}: epoll: {}", pending.target, cause));
      }
      pending_.clear();
      break;
    }
    for (int i = 0; i < ready; ++i) {
      const uint64_t id = events[i].data.u64;
      auto found = pending_.find(id);
      if (found == pending_.end()) continue;
      int error = 0;
      socklen_t size = sizeof error;
      if (getsockopt(found->second.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      close(found->second.fd);
      Finish(id, error == 0 ? std::nullopt
                            : std::optional(fmt::format("dial tcp {}: connect: {}",
                                                        found->second.target, ErrnoText(error))));
      pending_.erase(found);
    }
    const auto now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        close(it->second.fd);
        Finish(it->first, fmt::format("dial tcp {}: i/o timeout", it->second.target));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return std::exchange(ended_, {});
}

}  // namespace quellith::scannodes
