#include "util/restful/transport.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "util/restful/url.h"

namespace quellith::restful {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from the socket ahead of the parser.
constexpr std::size_t kReadBuffer = 16 * 1024;

// What cut a call short.
enum class Cut { kNone, kDeadline, kHeaders, kBody };

// "GET" -> "Get", as error texts name the method.
std::string MethodTitle(std::string_view method) {
  std::string out(method);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

// "3s", "2500ms".
std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{}s", duration.count() / 1000);
  return fmt::format("{}ms", duration.count());
}

std::string Describe(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
      return "connection refused or unreachable";
    case httplib::Error::Read:
      return "no reply: connection closed before the reply was complete";
    case httplib::Error::Write:
      return "request could not be sent";
    case httplib::Error::BindIPAddress:
      return "the local source address could not be bound";
    default:
      return "request failed (" + httplib::to_string(error) + ")";
  }
}

bool IsIpAddress(std::string_view text) {
  const std::string address(text);
  in6_addr buffer{};
  return inet_pton(AF_INET, address.c_str(), &buffer) == 1 ||
         inet_pton(AF_INET6, address.c_str(), &buffer) == 1;
}

// One client socket read and written under the call's deadline and within a
// byte budget: no wait goes past the deadline, and no byte beyond the budget
// is taken from the peer. Whatever cuts the call short is noted in `cut`.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(int fd, Clock::time_point deadline, std::size_t budget, Cut& cut)
      : fd_(fd), deadline_(deadline), budget_(budget), cut_(cut) {}

  // The headers are read: the body may take `bytes` more from the wire.
  void StartBody(std::size_t bytes) {
    in_body_ = true;
    budget_ = received_ + bytes;
  }

  bool is_readable() const override { return begin_ < end_ || Wait(POLLIN); }
  bool is_writable() const override { return Wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_ && !Fill()) return -1;
    if (begin_ == end_) return 0;  // the peer closed
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // Never blocks in send: a peer that stops reading must not hold the
    // call past its deadline. A partial write is fine; the caller goes on.
    for (;;) {
      if (!Wait(POLLOUT)) return -1;
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // Waits for `events` until the deadline; false (and the deadline noted)
  // when it passes first.
  bool Wait(short events) const {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) {
        cut_ = Cut::kDeadline;
        return false;
      }
      pollfd entry{fd_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }

  // Reads what the peer has sent, up to the budget. False on an error, the
  // deadline or an exhausted budget; true with nothing buffered when the
  // peer closed.
  bool Fill() {
    begin_ = end_ = 0;
    if (received_ >= budget_) {
      cut_ = in_body_ ? Cut::kBody : Cut::kHeaders;
      return false;
    }
    if (!Wait(POLLIN)) return false;
    const std::size_t want = std::min(sizeof buffer_, budget_ - received_);
    ssize_t n;
    for (;;) {
      n = ::recv(fd_, buffer_, want, MSG_DONTWAIT);
      if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (!Wait(POLLIN)) return false;
    }
    if (n < 0) return false;
    end_ = static_cast<std::size_t>(n);
    received_ += end_;
    return true;
  }

  template <class Name>
  void Address(Name name, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (name(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      return;
    }
    ip = host;
    port = std::atoi(service);
  }

  const int fd_;
  const Clock::time_point deadline_;
  std::size_t budget_;
  std::size_t received_ = 0;
  bool in_body_ = false;
  Cut& cut_;
  char buffer_[kReadBuffer];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// A client whose exchanges run on a BoundedStream: cpp-httplib hands every
// exchange's socket to process_socket (its TLS client overrides it the same
// way), so the deadline and the budget hold for the status line, the
// headers, the body and the request's own writes, with no thread of ours.
class BoundedClient final : public httplib::ClientImpl {
 public:
  BoundedClient(const std::string& host, int port, Clock::time_point deadline, Cut& cut)
      : ClientImpl(host, port), deadline_(deadline), cut_(cut) {}

  // Lets the body of the reply being read take `bytes` more from the wire.
  void StartBody(std::size_t bytes) {
    if (stream_ != nullptr) stream_->StartBody(bytes);
  }

 private:
  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream&)> callback) override {
    // Room for the status line and headers, and for the start of the body
    // that arrives in the same read.
    BoundedStream stream(socket.sock, deadline_, kMaxReplyHeaderBytes + kReadBuffer, cut_);
    stream_ = &stream;
    const bool ok = callback(stream);
    stream_ = nullptr;
    return ok;
  }

  const Clock::time_point deadline_;
  Cut& cut_;
  BoundedStream* stream_ = nullptr;
};

}  // namespace

Result<Reply> RoundTrip(std::string_view method, std::string_view url, const Headers& headers,
                        const std::optional<std::string>& body, const CallLimits& limits,
                        std::string_view source_address) {
  const auto deadline = Clock::now() + limits.deadline;
  const std::string title = MethodTitle(method);
  auto parsed = ParseUrl(url);
  if (!parsed) return std::unexpected(fmt::format("{} {}", title, parsed.error()));
  const Url& target = *parsed;
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("{} \"{}\": {}", title, target.Redacted(), why));
  };
  if (target.scheme != "http") {
    return fail("unsupported protocol scheme \"" + target.scheme + "\"");
  }
  int port = 80;
  if (!target.port.empty()) {
    std::from_chars(target.port.data(), target.port.data() + target.port.size(), port);
  }
  try {
    Cut cut = Cut::kNone;
    BoundedClient client(target.host, port, deadline, cut);
    if (!client.is_valid()) return fail("client could not be set up");
    // Connecting is the call's first step; the streams bound the rest.
    client.set_connection_timeout(limits.deadline);
    // Only an IP is bound: the library would also take an interface's name.
    if (!source_address.empty()) {
      if (!IsIpAddress(source_address)) {
        return fail(fmt::format("local address \"{}\" is not an IP address", source_address));
      }
      client.set_interface(std::string(source_address));
    }
    client.set_keep_alive(false);
    client.set_follow_location(false);
    // Our URLs are already percent-encoded; a second pass would turn the
    // "+" of an encoded blank into "%2B" and change the value.
    client.set_url_encode(false);

    httplib::Request request;
    request.method = std::string(method);
    request.path = target.path.empty() ? "/" : target.path;
    if (!target.query.empty()) request.path += "?" + target.query;
    // httplib would write an IPv6 host without brackets.
    request.headers.emplace("Host", target.Authority());
    for (const auto& [key, value] : headers) request.headers.emplace(key, value);
    if (body) request.body = *body;

    // A body of announced length beyond the cap is refused before it is
    // read; the framing around a body (chunk lines) may take as much again.
    const std::size_t max_body = limits.max_body;
    request.response_handler = [&](const httplib::Response& response) {
      const std::string length = response.get_header_value("Content-Length");
      std::size_t announced = 0;
      const auto [end, ec] =
          std::from_chars(length.data(), length.data() + length.size(), announced);
      if (!length.empty() &&
          (ec == std::errc::result_out_of_range || (ec == std::errc() && announced > max_body))) {
        cut = Cut::kBody;
        return false;
      }
      client.StartBody(2 * max_body + kReadBuffer);
      return true;
    };
    std::string reply_body;
    // Counts the body after any content decoding, so a compressed body
    // cannot expand past the cap either.
    request.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
      if (n > max_body - reply_body.size()) {
        cut = Cut::kBody;
        return false;
      }
      reply_body.append(data, n);
      return true;
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client.send(request, response, error);
    if (cut == Cut::kDeadline || (!sent && Clock::now() >= deadline) ||
        error == httplib::Error::ConnectionTimeout) {
      return fail("call timed out after " + DurationText(limits.deadline));
    }
    if (cut == Cut::kHeaders) {
      return fail(fmt::format("reply headers larger than {} bytes refused", kMaxReplyHeaderBytes));
    }
    if (cut == Cut::kBody) {
      return fail(fmt::format("reply body larger than {} bytes refused", max_body));
    }
    if (!sent) return fail(Describe(error));
    return Reply{response.status, std::move(reply_body)};
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace quellith::restful
