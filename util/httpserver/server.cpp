#include "util/httpserver/server.h"

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "util/allocator/allocator.h"
#include "util/httpserver/worker_pool.h"
#include "util/log/log.h"
#include "util/nowait/nowait.h"
#include "util/restful/listen_address.h"
#include "util/restful/url.h"
#include "util/socket-owner/socket_owner.h"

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
constexpr size_t kDrainPiece = 4096;  // bytes read and dropped at a time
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

// Bytes held by connections, counted as they arrive, against one cap. Outside
// the anonymous namespace because Server::State, which has the header's
// linkage, holds two.
class ConnectionBudget {
 public:
  // Adds `bytes`; false (and nothing added) when the cap would be passed.
  bool Take(size_t bytes, size_t cap) {
    size_t held = held_.load();
    do {
      if (bytes > cap || held > cap - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  // Adds `bytes` whatever the cap.
  void Force(size_t bytes) { held_ += bytes; }
  void Give(size_t bytes) { held_ -= bytes; }
  size_t held() const { return held_.load(); }

 private:
  std::atomic<size_t> held_{0};
};

namespace {

// Once held memory has peaked at kTrimHigh or more and then fallen below
// kTrimLow, freed heap memory is handed back to the system: the allocator
// would otherwise keep a flood's buffers mapped for good.
constexpr size_t kTrimHigh = 8 * 1024 * 1024;
constexpr size_t kTrimLow = 1024 * 1024;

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
  std::atomic<size_t> open_non_members{0};  // of those, from non-member addresses
  ConnectionBudget proven;                  // bytes of callers whose head check proved them
  ConnectionBudget open;                    // every other byte a connection holds
  std::atomic<bool> trim_due{false};

  std::mutex addresses_mutex;
  std::unordered_map<std::string, size_t> per_address;  // open connections per peer

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  size_t io_running = 0;  // I/O threads that have not yet left the context
  std::atomic<bool> stop_asked{false};
  std::mutex stop_mutex;

  std::unique_ptr<WorkerPool> pool;
  struct Io {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    asio::steady_timer pause{context};
  };
  std::unique_ptr<Io> io = std::make_unique<Io>();
  std::vector<std::thread> io_threads;

  // Whether the limits name `ip` as a member's address.
  bool IsMember(const std::string& ip) const {
    return limits.members != nullptr && limits.members->Contains(ip);
  }
  // The connections non-members may hold together: all of them when no
  // member addresses are known to the listener.
  size_t NonMemberRoom() const {
    if (limits.members == nullptr) return limits.max_connections;
    return limits.max_connections - std::min(limits.member_connections, limits.max_connections);
  }
  // Non-members hold enough of their room that their idle connections are
  // cut short.
  bool Crowded() const {
    return limits.members != nullptr &&
           static_cast<double>(open_non_members.load()) >=
               limits.crowded_share * static_cast<double>(NonMemberRoom());
  }

  // Counts a connection from `ip`; false when that peer has its share.
  // Members are held to no share of their own.
  bool AddConnection(const std::string& ip, bool member) {
    if (member) return true;
    std::lock_guard lock(addresses_mutex);
    size_t& count = per_address[ip];
    if (count >= limits.max_connections_per_address) {
      if (count == 0) per_address.erase(ip);
      return false;
    }
    ++count;
    return true;
  }
  void RemoveConnection(const std::string& ip, bool member) {
    if (member) return;
    std::lock_guard lock(addresses_mutex);
    auto found = per_address.find(ip);
    if (found != per_address.end() && --found->second == 0) per_address.erase(found);
  }

  void NoteHeld() {
    if (proven.held() + open.held() >= kTrimHigh) trim_due.store(true);
  }
  void NoteReleased() {
    if (proven.held() + open.held() >= kTrimLow) return;
    if (!trim_due.exchange(false)) return;
    pool->Submit([] { util::GiveFreeMemoryBack(); });
  }
};

namespace {

using State = Server::State;

constexpr size_t kReadPiece = 4096;       // bytes asked of the socket for a head
constexpr size_t kBodyPiece = 64 * 1024;  // bytes a body grows by at most per read
constexpr size_t kFieldOverhead = 64;     // bookkeeping of one parsed header field

// A reply body of pieces (Response::body, then Response::more), handed to
// the socket as they are: a large shared text is never copied into the
// reply.
struct PiecesBody {
  struct value_type {
    std::string first;
    std::vector<std::shared_ptr<const std::string>> more;
  };

  static std::uint64_t size(const value_type& body) {
    std::uint64_t bytes = body.first.size();
    for (const auto& piece : body.more) bytes += piece ? piece->size() : 0;
    return bytes;
  }

  class writer {
   public:
    using const_buffers_type = std::vector<asio::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    // Every piece at once, then nothing more.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      const_buffers_type buffers;
      if (!body_.first.empty()) buffers.emplace_back(body_.first.data(), body_.first.size());
      for (const auto& piece : body_.more) {
        if (piece && !piece->empty()) buffers.emplace_back(piece->data(), piece->size());
      }
      if (buffers.empty()) return boost::none;
      return std::pair{std::move(buffers), false};
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

bool IsMalformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One connection: read a request, hand it to a worker, write the answer,
// and again while the peer keeps the connection alive. Runs on the
// connection's strand (on any I/O thread, never two of its handlers at
// once); a worker runs the head check or the handler, writes the handler's
// answer as far as the socket takes it at once, and posts the rest back to
// the strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The caller has counted the connection (open and per address); the
  // socket's executor is the connection's own strand.
  Session(State& state, tcp::socket socket, std::string peer_ip, int peer_port,
          std::string local_ip, int local_port, bool member)
      : state_(state),
        strand_(socket.get_executor()),
        stream_(std::move(socket)),
        // Room for a whole header: the parser's limit is reached first.
        buffer_(state.limits.max_header_bytes + 1024),
        peer_ip_(std::move(peer_ip)),
        peer_port_(peer_port),
        local_ip_(std::move(local_ip)),
        local_port_(local_port),
        member_(member) {}
  ~Session() {
    Account().Give(charged_);
    state_.NoteReleased();
    state_.RemoveConnection(peer_ip_, member_);
    if (!member_) --state_.open_non_members;
    --state_.open_connections;
  }

  void Start() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->ReadHeader(); });
  }

 private:
  using Parser = http::request_parser<http::buffer_body>;

  // Waits for the first byte of a further request on a kept-alive connection.
  void AwaitNextRequest() {
    if (buffer_.size() > 0) {
      ReadHeader();
      return;
    }
    buffer_.shrink_to_fit();  // an idle connection holds no buffer
    Recharge();
    stream_.expires_after(Shortened(state_.limits.idle_timeout));
    stream_.async_read_some(buffer_.prepare(std::min<size_t>(kReadPiece, buffer_.max_size())),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              if (!self->Recharge()) return self->Busy();
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    Prove(false);  // every request proves itself anew
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_.limits.max_header_bytes));
    parser_->body_limit(state_.limits.max_body_bytes);
    line_done_ = false;
    header_deadline_ = std::chrono::steady_clock::now() + state_.limits.header_timeout;
    stream_.expires_after(
        Shortened(std::min(state_.limits.request_line_timeout, state_.limits.header_timeout)));
    ParseHeader();
  }

  // Parses what has arrived of the head, reading more until it is whole.
  // The bytes are read here rather than by Beast's read algorithm so that
  // the buffer is counted as it grows and the request line has its own
  // deadline.
  void ParseHeader() {
    const auto data = buffer_.data();
    const std::string_view seen(static_cast<const char*>(data.data()), data.size());
    if (!line_done_ && seen.find('\n') != std::string_view::npos) {
      line_done_ = true;
      stream_.expires_at(header_deadline_);
    }
    if (!seen.empty()) {
      beast::error_code ec;
      buffer_.consume(parser_->put(data, ec));
      if (ec && ec != http::error::need_more) return Refuse(ec);
      if (parser_->is_header_done()) return OnHeader();
    }
    const size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return Refuse(http::error::header_limit);
    stream_.async_read_some(buffer_.prepare(std::min(room, kReadPiece)),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->Refuse(ec);
                              self->buffer_.commit(n);
                              if (!self->Recharge()) return self->Busy();
                              self->ParseHeader();
                            });
  }

  // The framing rules that keep two parties from reading one byte stream as
  // different requests: exactly one Host (none is allowed before HTTP/1.1),
  // and a Transfer-Encoding only when it ends in chunked, as the parser
  // otherwise ignores it and would read the body as a request of its own.
  bool FramingIsSound() const {
    const auto& message = parser_->get();
    const size_t hosts = message.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && message.version() >= 11)) return false;
    return message.count(http::field::transfer_encoding) == 0 || parser_->chunked();
  }

  void OnHeader() {
    auto& message = parser_->get();
    // The parsed fields are a second copy of the head, held until the
    // answer (by the parser, then by the request).
    head_bytes_ = message.target().size();
    for (const auto& field : message) {
      head_bytes_ += field.name_string().size() + field.value().size() + kFieldOverhead;
    }
    if (buffer_.capacity() > 4 * kReadPiece) buffer_.shrink_to_fit();
    if (!Recharge()) return Busy();
    keep_alive_ = message.keep_alive();
    head_ = message.method() == http::verb::head;
    if (!FramingIsSound()) return Answer(Plain(400, "400 Bad Request"), true);
    const std::string_view target(message.target().data(), message.target().size());
    auto path = DecodePath(TargetPath(target));
    if (!path) return Answer(Plain(400, "400 Bad Request"), true);
    // A pair that does not decode would be left out of the request's
    // values: a filter dropped unseen lists or deletes what the caller
    // never meant.
    if (auto query = restful::CheckQuery(TargetQuery(target)); !query) {
      return Answer(Plain(400, "400 Bad Request: " + query.error().text()), true);
    }
    const std::string_view method(message.method_string().data(), message.method_string().size());
    route_ = state_.routes.Find(method, *path);
    path_ = std::move(*path);
    if (route_ == nullptr) {
      Response response;
      NotFound(response);
      // The body, if any, is not read, so the connection cannot go on.
      return Answer(std::move(response), !parser_->is_done());
    }
    if (parser_->is_done()) return Dispatch();
    if (!route_->check) return Admit(Admission::kOpen, {});
    CheckHead();
  }

  // Runs the route's head check on a worker; the body waits unread.
  void CheckHead() {
    stream_.expires_never();  // the check may take its time, as a handler may
    state_.pool->Submit([self = shared_from_this(), head = MakeRequest()]() {
      Response refusal;
      Admission admission = Admission::kRefused;
      try {
        admission = self->route_->check(head, refusal);
      } catch (const std::exception& e) {
        log::Error("{}: head check of {} {} failed, {}", self->state_.name, head.method, head.path,
                   e.what());
        refusal = Plain(500, "Internal server error");
      } catch (...) {
        log::Error("{}: head check of {} {} failed", self->state_.name, head.method, head.path);
        refusal = Plain(500, "Internal server error");
      }
      const asio::any_io_executor strand = self->strand_;
      asio::post(strand,
                 [self = std::move(self), admission, refusal = std::move(refusal)]() mutable {
                   self->Admit(admission, std::move(refusal));
                 });
    });
  }

  // Reads the body of an admitted request within the caller's limits.
  void Admit(Admission admission, Response refusal) {
    if (admission == Admission::kRefused) return Answer(std::move(refusal), true);
    const bool proven = admission == Admission::kProven;
    const size_t limit =
        proven ? state_.limits.max_body_bytes
               : std::min(state_.limits.max_open_body_bytes, state_.limits.max_body_bytes);
    if (parser_->content_length().value_or(0) > limit) {
      return Answer(Plain(413, "413 Request Entity Too Large"), true);
    }
    parser_->body_limit(limit);  // bounds a chunked body as it arrives
    if (!Prove(proven)) return Busy();
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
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
    ReadBodyPiece();
  }

  // Lets the body grow by one piece (no more than its declared length
  // still needs) and reads into it.
  void ReadBodyPiece() {
    const size_t filled = body_.size();
    size_t piece = kBodyPiece;
    if (auto left = parser_->content_length_remaining()) {
      piece = std::clamp<size_t>(static_cast<size_t>(*left), 1, kBodyPiece);
    }
    body_.resize(filled + piece);
    auto& window = parser_->get().body();
    window.data = body_.data() + filled;
    window.size = piece;
    window.more = true;
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this(), filled, piece](beast::error_code ec, size_t) {
                            self->body_.resize(filled + piece - self->parser_->get().body().size);
                            if (ec == http::error::need_buffer) ec = {};
                            if (ec) return self->Refuse(ec);
                            if (!self->Recharge()) return self->Busy();
                            if (self->parser_->is_done()) return self->Dispatch();
                            self->ReadBodyPiece();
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
    if (IsMalformed(ec)) return Answer(Plain(400, "400 Bad Request"), true);
    Close();
  }

  // The request would hold more memory than its budget has left.
  void Busy() { Answer(Plain(503, "503 Service Unavailable"), true); }

  static Response Plain(int status, std::string text) {
    Response response;
    response.Set(status, std::move(text), "text/plain; charset=utf-8");
    return response;
  }

  // The request as parsed so far; the body is left to the caller.
  Request MakeRequest() const {
    const auto& message = parser_->get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = path_;
    request.query = restful::ParseQuery(TargetQuery(request.target));
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.peer_ip = peer_ip_;
    request.peer_port = peer_port_;
    request.local_ip = local_ip_;
    request.local_port = local_port_;
    return request;
  }

  // Tries the route's quick answer on this I/O thread (see QuickTry); true
  // when it answered and the answer is on its way.
  bool AnsweredQuickly(const Request& request) {
    if (!route_->quick || !request.body.empty()) return false;
    Response response;
    bool answered = false;
    try {
      nowait::Scope scope;
      answered = route_->quick(request, response) && !scope.deferred();
    } catch (...) {
      answered = false;
    }
    if (!answered) return false;
    Answer(std::move(response), false);
    return true;
  }

  void Dispatch() {
    Request request = MakeRequest();
    dispatched_body_ = body_.capacity();  // held by the handler until the answer
    request.body = std::move(body_);
    body_ = std::string();
    parser_.reset();
    stream_.expires_never();  // a handler may take its time
    // Nothing reads the socket while the handler runs, so a look at it
    // without reading tells whether the peer has gone. The handler holds
    // this session, and with it the socket, until it returns.
    request.peer_gone = [fd = stream_.socket().native_handle()] {
      pollfd check{.fd = fd, .events = POLLRDHUP, .revents = 0};
      return ::poll(&check, 1, 0) == 1 &&
             (check.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    };
    if (AnsweredQuickly(request)) return;

    state_.pool->Submit([self = shared_from_this(), request = std::move(request)]() mutable {
      Response response;
      try {
        self->route_->handler(request, response);
      } catch (const std::exception& e) {
        log::Error("{}: handler of {} {} failed, {}", self->state_.name, request.method,
                   request.path, e.what());
        response = Plain(500, "Internal server error");
      } catch (...) {
        log::Error("{}: handler of {} {} failed", self->state_.name, request.method, request.path);
        response = Plain(500, "Internal server error");
      }
      request = Request();  // the body goes before the answer is written
      self->AnswerFromWorker(std::move(response));
    });
  }

  // Writes the handler's answer from the worker, as far as the socket takes
  // it without waiting, so that the peer need not wait for an I/O thread to
  // pick the answer up; the strand then writes the rest, if any, and goes
  // on with the connection. Nothing else touches the session meanwhile: no
  // operation of it is outstanding while its handler runs.
  void AnswerFromWorker(Response response) {
    PrepareReply(std::move(response), false);
    beast::error_code ec;
    while (!serializer_->is_done()) {
      http::write_some(stream_.socket(), *serializer_, ec);  // the socket does not block
      if (ec) break;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    const asio::any_io_executor strand = strand_;
    asio::post(strand, [self = shared_from_this(), ec] {
      if (ec) return self->Close();
      if (self->serializer_->is_done()) return self->Written();
      self->WriteReply();
    });
  }

  // A wait for a request to begin, cut short for a non-member while
  // non-members crowd the listener.
  std::chrono::milliseconds Shortened(std::chrono::milliseconds wait) const {
    if (member_ || !state_.Crowded()) return wait;
    return std::min(wait, state_.limits.crowded_timeout);
  }

  // Whether the connection's bytes count among the proven callers': a
  // member's always do, so that no flood of open requests can starve it.
  bool OnProvenBudget() const { return proven_ || member_; }
  // The budget this connection's bytes count against.
  ConnectionBudget& Account() { return OnProvenBudget() ? state_.proven : state_.open; }
  size_t BudgetCap() const {
    return OnProvenBudget() ? state_.limits.max_bodies_in_flight
                            : state_.limits.max_open_bytes_in_flight;
  }

  // Brings the connection's charge to what it holds now; false (the charge
  // unchanged) when growing it would pass the budget.
  bool Recharge() {
    const size_t held = Held();
    if (held <= charged_) {
      Account().Give(charged_ - held);
      charged_ = held;
      state_.NoteReleased();
      return true;
    }
    if (!Account().Take(held - charged_, BudgetCap())) return false;
    charged_ = held;
    state_.NoteHeld();
    return true;
  }

  // The bytes the connection holds now.
  size_t Held() const {
    return buffer_.capacity() + head_bytes_ + body_.capacity() + dispatched_body_ +
           (drain_ ? kDrainPiece : 0);
  }

  // Moves the charge to the budget of proven callers, or back (always
  // possible: the bytes are held either way); false when it does not fit
  // among the proven ones.
  bool Prove(bool proven) {
    if (member_ || proven == proven_) {
      proven_ = proven;
      return true;
    }
    if (!proven) {
      state_.open.Force(charged_);
    } else if (!state_.proven.Take(charged_, state_.limits.max_bodies_in_flight)) {
      return false;
    }
    Account().Give(charged_);
    proven_ = proven;
    return true;
  }

  // Writes the answer; with `close`, or when either side does not keep the
  // connection alive, the connection ends after it.
  void Answer(Response response, bool close) {
    PrepareReply(std::move(response), close);
    WriteReply();
  }

  // Makes the answer's message and its serializer, and lets go of the
  // request's bytes.
  void PrepareReply(Response response, bool close) {
    dispatched_body_ = 0;  // the handler is done with the request
    head_bytes_ = 0;
    body_ = std::string();
    Recharge();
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
    reply_->body().first = std::move(response.body);
    reply_->body().more = std::move(response.more);
    reply_->prepare_payload();
    if (head_) reply_->body() = {};  // Content-Length still tells the size
    head_ = false;
    serializer_.emplace(*reply_);
  }

  // Writes what the serializer has left of the answer, within the write
  // timeout.
  void WriteReply() {
    stream_.expires_after(state_.limits.write_timeout);
    http::async_write(stream_, *serializer_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->Written();
                      });
  }

  // The answer is out: the next request, or the end of the connection.
  void Written() {
    const bool again = keep_alive_ && !reply_->need_eof();
    serializer_.reset();
    reply_.reset();
    if (!again) return Linger();
    AwaitNextRequest();
  }

  // Ends the connection after an answer: our side is shut, and what the
  // peer still sends is read and dropped for a moment, so that it reads the
  // answer rather than a reset.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    parser_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    Recharge();
    // The drained bytes' landing place is no proven caller's body: it is
    // counted among everything else, whatever that budget holds, as it is
    // small and the connection is about to end.
    Prove(false);  // moving back always succeeds
    drain_ = std::make_unique<char[]>(kDrainPiece);
    Account().Force(Held() - charged_);
    charged_ = Held();
    stream_.expires_after(kDrainTime);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(asio::buffer(drain_.get(), kDrainPiece),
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
  const asio::any_io_executor strand_;  // the connection's own
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string body_;  // the body read so far
  std::optional<http::response<PiecesBody>> reply_;
  std::optional<http::response_serializer<PiecesBody>> serializer_;  // of reply_
  const Route* route_ = nullptr;
  std::string path_;
  std::string peer_ip_;
  int peer_port_ = 0;
  std::string local_ip_;
  int local_port_ = 0;
  const bool member_;  // the peer is a member of the networking
  bool keep_alive_ = true;
  bool head_ = false;
  bool line_done_ = false;  // the request line is in
  std::chrono::steady_clock::time_point header_deadline_;
  size_t drained_ = 0;
  std::unique_ptr<char[]> drain_;  // where bytes after the last answer land
  bool proven_ = false;            // which budget the charge is on
  size_t charged_ = 0;             // bytes counted against that budget
  size_t dispatched_body_ = 0;     // the body's bytes while a handler holds it
  size_t head_bytes_ = 0;          // the parsed head's, until the answer
};

bool OutOfResources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec.value() == ENFILE;
}

// Whether a peer at a member address `ip` gets a member's room. A peer at
// one of this node's own addresses is a local account, and only the node's
// own programs (root's sockets, or those of the account this server runs
// as) are members: any account could otherwise take the members' room
// through loopback. The kernel's word decides; a socket it cannot name is
// a non-member's.
bool CallsAsMember(const State& state, const std::string& ip, const tcp::endpoint& peer,
                   const tcp::endpoint& local) {
  if (!state.limits.members->IsOwn(ip)) return true;
  // The caller's socket: its own end is our peer, its far end our end.
  const auto owner =
      sockowner::SocketOwner({ip, peer.port()}, {PeerIp(local.address()), local.port()});
  return owner && (*owner == 0 || *owner == geteuid());
}

// Serves a new connection unless the listener, the non-members together
// (for a non-member) or the peer's address has its share of connections
// already.
void TakeConnection(State& state, tcp::socket socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  const std::string ip = ec ? std::string() : PeerIp(peer.address());
  const tcp::endpoint local = ec ? tcp::endpoint() : socket.local_endpoint(ec);
  const bool member = !ec && state.IsMember(ip) && CallsAsMember(state, ip, peer, local);
  if (ec || state.open_connections.load() >= state.limits.max_connections ||
      (!member && state.open_non_members.load() >= state.NonMemberRoom()) ||
      !state.AddConnection(ip, member)) {
    socket.close(ec);
    return;
  }
  if (!member) ++state.open_non_members;
  // Replies go out as soon as they are written: a small reply would
  // otherwise wait on Nagle's algorithm and the client's delayed ACK.
  socket.set_option(tcp::no_delay(true), ec);
  // A worker writes an answer only as far as the socket takes it at once.
  socket.non_blocking(true, ec);
  ++state.open_connections;
  std::make_shared<Session>(state, std::move(socket), ip, static_cast<int>(peer.port()),
                            PeerIp(local.address()), static_cast<int>(local.port()), member)
      ->Start();
}

void Accept(State& state) {
  // Each connection gets a strand of its own, so that its handlers run one
  // at a time whichever I/O thread picks them up. The accepting chain
  // itself has one operation outstanding at a time.
  auto& context = state.io->context;
  state.io->acceptor.async_accept(
      asio::make_strand(context), [&state](beast::error_code ec, tcp::socket socket) {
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
        } else {
          TakeConnection(state, std::move(socket));
        }
        Accept(state);
      });
}

}  // namespace

size_t HostIoThreads(size_t at_most) {
  const size_t host = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min(at_most, host));
}

namespace {

// Runs the I/O context on the calling thread until serving ends; the last
// thread to leave marks the listener done and runs `on_done`.
void ServeIo(State& state) {
  pthread_setname_np(pthread_self(), state.name.substr(0, 15).c_str());
  for (;;) {
    try {
      state.io->context.run();
      break;
    } catch (const std::exception& e) {
      log::Error("{}: serving failed, {}", state.name, e.what());
    }
  }
  {
    std::lock_guard lock(state.mutex);
    if (--state.io_running > 0) return;
    state.done = true;
  }
  state.changed.notify_all();
  if (state.on_done) state.on_done();
}

// Starts Limits::io_threads threads serving the context. When one cannot
// be started, those that were are stopped and joined again.
Outcome StartIoThreads(State& state) {
  const size_t count = std::max<size_t>(1, state.limits.io_threads);
  state.io_running = count;
  try {
    for (size_t i = 0; i < count; ++i) {
      state.io_threads.emplace_back([&state] { ServeIo(state); });
    }
  } catch (const std::system_error& e) {
    {
      // The listener never served: nothing is done to report.
      std::lock_guard lock(state.mutex);
      state.io_running -= count - state.io_threads.size();
      state.on_done = nullptr;
    }
    state.io->context.stop();
    for (auto& thread : state.io_threads) thread.join();
    state.io_threads.clear();
    state.pool->Stop();
    return Failure(ErrorKind::kFailed, fmt::format("start I/O threads failed, {}", e.what()));
  }
  return {};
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

  // Workers start as requests come and end when idle; when the last one
  // ends, the allocator gives the memory of the burst back.
  state->pool =
      std::make_unique<WorkerPool>(limits.workers, state->name.substr(0, 13) + "-w",
                                   WorkerPool::kIdleRetire, [] { util::GiveFreeMemoryBack(); });
  Accept(*state);
  if (auto started = StartIoThreads(*state); !started) {
    return std::unexpected(fmt::format("listen tcp {}: {}", address, started.error().text()));
  }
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
  for (auto& thread : state_->io_threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // from on_done: the thread ends by itself
    } else {
      thread.join();
    }
  }
  // Running handlers finish; their answers go nowhere.
  state_->pool->Stop();
  state_->io.reset();
}

}  // namespace quellith::httpserver
