#include "util/httpserver/server.h"

#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "util/httpserver/worker_pool.h"
#include "util/log/log.h"
#include "util/restful/server_thread.h"
#include "util/restful/url.h"

namespace quellith::httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bytes of a refused request that are read and thrown away after the
// answer, and for how long, so that the peer reads the answer instead of a
// reset; the rest is cut off by the close.
constexpr size_t kMaxDrainBytes = 1 << 20;
constexpr auto kDrainTime = std::chrono::seconds(1);
// How long accepting pauses when the process is out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string PeerIp(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool SafeHeaderText(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

// Everything a listener owns. The I/O objects live in `Io`, which Stop()
// destroys: that closes every connection, including those whose request a
// handler was answering.
struct Server::State {
  Routes routes;
  Limits limits;
  std::string name;
  std::function<void()> on_done;
  int port = 0;
  std::atomic<size_t> open_connections{0};
  std::atomic<size_t> bodies_in_flight{0};  // bytes reserved by requests with a body
  std::array<char, 16 * 1024> scratch{};    // drained bytes land here, I/O thread only

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> stop_asked{false};
  std::mutex stop_mutex;

  std::unique_ptr<WorkerPool> pool;
  struct Io {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    asio::steady_timer pause{context};
  };
  std::unique_ptr<Io> io = std::make_unique<Io>();
  std::thread io_thread;
};

namespace {

using State = Server::State;

// One connection: read a request, hand it to a worker, write the answer,
// and again while the peer keeps the connection alive. Runs on the I/O
// thread; a worker only runs the handler and posts the answer back.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(State& state, tcp::socket socket)
      : state_(state),
        stream_(std::move(socket)),
        // Room for a whole header: the parser's limit is reached first.
        buffer_(state.limits.max_header_bytes + 1024) {
    ++state_.open_connections;
    beast::error_code ec;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      peer_ip_ = PeerIp(peer.address());
      peer_port_ = peer.port();
    }
  }
  ~Session() {
    ReleaseBody();
    --state_.open_connections;
  }

  void Start() { ReadHeader(); }

 private:
  // Waits for the first byte of a further request on a kept-alive connection.
  void AwaitNextRequest() {
    if (buffer_.size() > 0) {
      ReadHeader();
      return;
    }
    stream_.expires_after(state_.limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(std::min<size_t>(4096, buffer_.max_size())),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_.limits.max_header_bytes));
    parser_->body_limit(state_.limits.max_body_bytes);
    stream_.expires_after(state_.limits.header_timeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return Refuse(ec);
    auto& message = parser_->get();
    keep_alive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    const std::string_view target(message.target().data(), message.target().size());
    auto path = DecodePath(TargetPath(target));
    if (!path) return Answer(Plain(400, "400 Bad Request"), true);
    const std::string_view method(message.method_string().data(), message.method_string().size());
    handler_ = state_.routes.Find(method, *path);
    path_ = std::move(*path);
    if (handler_ == nullptr) {
      Response response;
      NotFound(response);
      // The body, if any, is not read, so the connection cannot go on.
      return Answer(std::move(response), !parser_->is_done());
    }
    if (parser_->is_done()) return Dispatch();
    if (!ReserveBody(parser_->content_length().value_or(state_.limits.max_body_bytes))) {
      return Answer(Plain(503, "503 Service Unavailable"), true);
    }
    if (beast::iequals(message[http::field::expect], "100-continue")) {
      stream_.expires_after(state_.limits.write_timeout);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    stream_.expires_after(state_.limits.body_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->Refuse(ec);
                       self->Dispatch();
                     });
  }

  // Answers a request that broke a limit or the protocol; a peer that went
  // away or ran out of time just loses its connection.
  void Refuse(beast::error_code ec) {
    const bool header_done = parser_ && parser_->is_header_done();
    if (ec == http::error::header_limit || (ec == http::error::buffer_overflow && !header_done)) {
      return Answer(Plain(431, "431 Request Header Fields Too Large"), true);
    }
    if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
      return Answer(Plain(413, "413 Request Entity Too Large"), true);
    }
    const bool malformed =
        ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (malformed) return Answer(Plain(400, "400 Bad Request"), true);
    Close();
  }

  static Response Plain(int status, std::string text) {
    Response response;
    response.Set(status, std::move(text), "text/plain; charset=utf-8");
    return response;
  }

  void Dispatch() {
    auto& message = parser_->get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = std::move(path_);
    request.query = restful::ParseQuery(TargetQuery(request.target));
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    request.peer_ip = peer_ip_;
    request.peer_port = peer_port_;
    parser_.reset();
    stream_.expires_never();  // a handler may take its time

    state_.pool->Submit([self = shared_from_this(), request = std::move(request)]() mutable {
      Response response;
      try {
        (*self->handler_)(request, response);
      } catch (const std::exception& e) {
        log::Error("{}: handler of {} {} failed, {}", self->state_.name, request.method,
                   request.path, e.what());
        response = Plain(500, "Internal server error");
      } catch (...) {
        log::Error("{}: handler of {} {} failed", self->state_.name, request.method, request.path);
        response = Plain(500, "Internal server error");
      }
      Session* raw = self.get();
      asio::post(raw->stream_.get_executor(),
                 [self = std::move(self), response = std::move(response)]() mutable {
                   self->Answer(std::move(response), false);
                 });
    });
  }

  // Counts a body against the listener's budget; false when it does not fit.
  bool ReserveBody(size_t bytes) {
    size_t held = state_.bodies_in_flight.load();
    do {
      if (held + bytes > state_.limits.max_bodies_in_flight) return false;
    } while (!state_.bodies_in_flight.compare_exchange_weak(held, held + bytes));
    reserved_ = bytes;
    return true;
  }
  void ReleaseBody() {
    state_.bodies_in_flight -= reserved_;
    reserved_ = 0;
  }

  // Writes the answer; with `close`, or when either side does not keep the
  // connection alive, the connection ends after it.
  void Answer(Response response, bool close) {
    ReleaseBody();  // the handler is done with the request
    if (close) keep_alive_ = false;
    reply_.emplace();
    const int status = response.status >= 100 && response.status <= 999 ? response.status : 500;
    reply_->result(static_cast<unsigned>(status));
    reply_->version(11);
    if (!response.content_type.empty() && SafeHeaderText(response.content_type)) {
      reply_->set(http::field::content_type, response.content_type);
    }
    for (const auto& [name, value] : response.headers) {
      if (!name.empty() && SafeHeaderText(name) && SafeHeaderText(value)) {
        reply_->insert(name, value);
      }
    }
    reply_->keep_alive(keep_alive_);
    reply_->body() = std::move(response.body);
    reply_->prepare_payload();
    if (head_) reply_->body().clear();  // Content-Length still tells the size
    head_ = false;
    stream_.expires_after(state_.limits.write_timeout);
    http::async_write(stream_, *reply_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      const bool again = self->keep_alive_ && !self->reply_->need_eof();
      self->reply_.reset();
      if (!again) return self->Linger();
      self->AwaitNextRequest();
    });
  }

  // Ends the connection after an answer: our side is shut, and what the
  // peer still sends is read and dropped for a moment, so that it reads the
  // answer rather than a reset.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(kDrainTime);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(asio::buffer(state_.scratch),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kMaxDrainBytes) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  State& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> reply_;
  const Handler* handler_ = nullptr;
  std::string path_;
  std::string peer_ip_;
  int peer_port_ = 0;
  bool keep_alive_ = true;
  bool head_ = false;
  size_t drained_ = 0;
  size_t reserved_ = 0;  // of the listener's body budget
};

bool OutOfResources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

void Accept(State& state) {
  state.io->acceptor.async_accept([&state](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !state.io->acceptor.is_open()) return;
    if (ec) {
      if (OutOfResources(ec)) {
        // Retrying at once would spin until a descriptor is freed.
        state.io->pause.expires_after(kAcceptPause);
        state.io->pause.async_wait([&state](beast::error_code wait) {
          if (!wait) Accept(state);
        });
        return;
      }
    } else if (state.open_connections.load() >= state.limits.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<Session>(state, std::move(socket))->Start();
    }
    Accept(state);
  });
}

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(Routes routes, std::string_view address,
                                              std::string name, Limits limits,
                                              std::function<void()> on_done) {
  auto split = restful::SplitListenAddress(address);
  if (!split) return ErrorOf(split);
  beast::error_code ec;
  const asio::ip::address host = asio::ip::make_address(split->first, ec);
  if (ec) return std::unexpected(fmt::format("invalid listen address \"{}\"", address));
  const tcp::endpoint endpoint(host, static_cast<unsigned short>(split->second));

  auto state = std::make_shared<State>();
  state->routes = std::move(routes);
  state->limits = limits;
  state->name = std::move(name);
  state->on_done = std::move(on_done);
  auto& acceptor = state->io->acceptor;
  auto failed = [&](const beast::error_code& cause) {
    return std::unexpected(fmt::format("listen tcp {}: {}", address, cause.message()));
  };
  if (acceptor.open(endpoint.protocol(), ec)) return failed(ec);
  // SO_REUSEADDR only skips TIME_WAIT; without SO_REUSEPORT a second
  // process cannot bind the same port.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return failed(ec);
  if (host.is_v6() && host.to_v6().is_unspecified()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);  // IPv4 peers too, where the host has them
  }
  if (acceptor.bind(endpoint, ec)) return failed(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return failed(ec);
  state->port = acceptor.local_endpoint(ec).port();

  state->pool = std::make_unique<WorkerPool>(limits.workers, state->name.substr(0, 13) + "-w");
  Accept(*state);
  State* raw = state.get();
  raw->io_thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), raw->name.substr(0, 15).c_str());
    for (;;) {
      try {
        raw->io->context.run();
        break;
      } catch (const std::exception& e) {
        log::Error("{}: serving failed, {}", raw->name, e.what());
      }
    }
    {
      std::lock_guard lock(raw->mutex);
      raw->done = true;
    }
    raw->changed.notify_all();
    if (raw->on_done) raw->on_done();
  });
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { Stop(); }

int Server::port() const { return state_->port; }

bool Server::Done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

bool Server::Failed() const { return Done() && !state_->stop_asked.load(); }

void Server::Stop() {
  std::lock_guard stopping(state_->stop_mutex);
  state_->stop_asked.store(true);
  if (!state_->io) return;
  state_->io->context.stop();
  if (state_->io_thread.joinable()) {
    if (state_->io_thread.get_id() == std::this_thread::get_id()) {
      state_->io_thread.detach();  // from on_done: the thread ends by itself
    } else {
      state_->io_thread.join();
    }
  }
  // Running handlers finish; their answers go nowhere.
  state_->pool->Stop();
  state_->io.reset();
}

}  // namespace quellith::httpserver
