#include "util/restful/transport.h"

#include <fmt/format.h>
#include <atomic>
#include <functional>
#include <optional>

#include <poll.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <charconv>
#include <exception>
#include <vector>

#include "util/nowait/nowait.h"
#include "util/restful/bounded_text.h"
#include "util/restful/content_decoding.h"
#include "util/restful/peer_proof.h"
#include "util/restful/url.h"
#include "util/socket-owner/socket_owner.h"

namespace quellith::restful {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Bytes read from the socket at a time.
constexpr std::size_t kReadBuffer = 64 * 1024;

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

// A header line that the peer would read as we wrote it: a token for the
// name, and no line break or NUL in the value that could start a header or a
// request of its own.
bool IsHeaderToken(std::string_view name) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && kSeparators.find(c) == std::string_view::npos;
  });
}
bool IsHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The methods whose requests carry a body, so that an empty one is
// announced with "Content-Length: 0".
bool MethodTakesBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// A reply body read into one string whose memory stays within the body's
// cap: Beast's own string body grows by doubling (up to twice the cap) and
// reserves whatever length the peer announces.
struct CappedBody {
  struct value_type {
    std::string text;
    std::size_t cap = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, ErrorCode& ec) {
      ec = {};
      // The parser has refused a length beyond the cap already.
      if (length && *length <= body_.cap) ReserveWithin(body_.text, *length, body_.cap);
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, ErrorCode& ec) {
      const std::size_t extra = beast::buffer_bytes(buffers);
      if (extra > body_.cap - body_.text.size()) {
        ec = http::error::body_limit;
        return 0;
      }
      ReserveWithin(body_.text, extra, body_.cap);
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        body_.text.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      ec = {};
      return extra;
    }

    void finish(ErrorCode& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Why a call that its stop ended failed.
constexpr std::string_view kCancelledText = "call cancelled, the program is stopping";

// How a call ended short of a reply; each has one text.
enum class Failure {
  kNone,
  kTimedOut,
  kUnreachable,
  kCancelled,
  kBind,
  kSend,
  kClosed,
  kMalformed,
  kHeaders,
  kBody,
  kCoding,
  kUnsupportedCoding,
};

// What a reply said of its connection, besides the reply itself.
struct ReplyTerms {
  bool keep_alive = false;
  std::string proof;  // the server's answer to a proof challenge
};

// The exchanges of one call, all of them under one deadline: the stream's
// expiry holds for connecting, writing and reading alike, and the parser's
// limits hold for the headers and the body. A connection kept between calls
// (PeerProof) is armed afresh for each call. A stop asked for on the call's
// `stop` cancels whatever operation is under way, and every later one
// fails at once.
class Exchange final : public PeerProof::Connection {
 public:
  Exchange(Clock::time_point deadline, std::size_t max_body, const std::stop_token& stop)
      : stream_(io_), max_body_(max_body) {
    stream_.expires_at(deadline);
    // Each read takes what fits in the buffer's free room: room for a full
    // read from the start keeps a large reply to few reads.
    buffer_.reserve(kReadBuffer);
    StopOn(stop);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Arms a kept connection for another call.
  void Rearm(Clock::time_point deadline, std::size_t max_body, const std::stop_token& stop) {
    stream_.expires_at(deadline);
    max_body_ = max_body;
    buffer_.clear();
    StopOn(stop);
  }

  // Whether the call's stop came.
  bool Cancelled() const { return cancelled_.load(); }

  // Whether a kept connection may carry another request: still open, and
  // nothing waiting to be read (a server that closed it, or sent what no
  // request asked for).
  bool StillOpen() {
    auto& socket = stream_.socket();
    if (!socket.is_open()) return false;
    pollfd polled{.fd = socket.native_handle(), .events = POLLIN, .revents = 0};
    return ::poll(&polled, 1, 0) == 0;
  }

  // Whether the reply was all the server sent: bytes read past it answer
  // no request, and a connection holding them is not kept.
  bool Drained() const { return buffer_.size() == 0; }

  // Set once the server proved itself on this connection, and once the
  // kernel named the account holding it as one to trust.
  bool proven = false;
  bool owner_checked = false;

  // Connects to one of `endpoints` in turn, from `source` when it is set.
  Failure Connect(const tcp::resolver::results_type& endpoints,
                  const std::optional<asio::ip::address>& source) {
    Failure failure = Failure::kUnreachable;
    for (const auto& entry : endpoints) {
      ErrorCode ec;
      auto& socket = stream_.socket();
      socket.close(ec);
      socket.open(entry.endpoint().protocol(), ec);
      if (ec) continue;
      if (source) {
        // A bound address stays bound across the connect: the socket is
        // opened here, so the connect does not open a new one.
        socket.bind(tcp::endpoint(*source, 0), ec);
        if (ec) {
          failure = Failure::kBind;
          continue;
        }
      }
      ec = Await([&](auto handler) { stream_.async_connect(entry.endpoint(), handler); });
      if (!ec) {
        // A kept connection's next request must not wait for the
        // acknowledgement of the last one's bytes.
        socket.set_option(tcp::no_delay(true), ec);
        return Failure::kNone;
      }
      if (Cancelled()) return Failure::kCancelled;
      if (ec == beast::error::timeout) return Failure::kTimedOut;
      failure = Failure::kUnreachable;
    }
    return failure;
  }

  // The two ends of the connection that Connect made.
  std::pair<sockowner::Endpoint, sockowner::Endpoint> Ends() {
    ErrorCode ec;
    auto& socket = stream_.socket();
    const tcp::endpoint far = socket.remote_endpoint(ec);
    const tcp::endpoint own = ec ? tcp::endpoint() : socket.local_endpoint(ec);
    return {{far.address().to_string(), far.port()}, {own.address().to_string(), own.port()}};
  }

  template <class Request>
  Failure Send(Request& request) {
    const ErrorCode ec = Await([&](auto handler) { http::async_write(stream_, request, handler); });
    if (!ec) return Failure::kNone;
    if (Cancelled()) return Failure::kCancelled;
    return ec == beast::error::timeout ? Failure::kTimedOut : Failure::kSend;
  }

  // Reads the final reply (interim 1xx replies are skipped) into `reply`,
  // and what it says of the connection into `terms`.
  Failure Receive(bool head, Reply& reply, ReplyTerms& terms) {
    for (;;) {
      http::response_parser<CappedBody> parser;
      parser.header_limit(static_cast<std::uint32_t>(kMaxReplyHeaderBytes));
      parser.body_limit(max_body_);
      parser.get().body().cap = max_body_;
      parser.skip(head);
      // The headers first, on their own: a reading that also takes the body
      // at once (http::async_read) would go on past an announced length
      // that the limit refuses and reserve room for all of it.
      ErrorCode ec =
          Await([&](auto handler) { http::async_read_header(stream_, buffer_, parser, handler); });
      if (!ec) {
        ec = Await([&](auto handler) { http::async_read(stream_, buffer_, parser, handler); });
      }
      if (ec) return Cancelled() ? Failure::kCancelled : ReadFailure(ec);
      auto message = parser.release();
      const int status = static_cast<int>(message.result_int());
      if (status >= 100 && status < 200 && status != 101) continue;
      terms.keep_alive = message.keep_alive();
      const beast::string_view answer = message[std::string(kProofAnswerHeader)];
      terms.proof.assign(answer.data(), answer.size());
      const beast::string_view coding = message[http::field::content_encoding];
      auto decoded = DecodeContent(std::string_view(coding.data(), coding.size()),
                                   std::move(message.body().text), max_body_);
      if (!decoded) {
        switch (decoded.error()) {
          case DecodeFailure::kTooLarge:
            return Failure::kBody;
          case DecodeFailure::kUnsupported:
            return Failure::kUnsupportedCoding;
          case DecodeFailure::kCorrupt:
            return Failure::kCoding;
        }
      }
      reply = Reply{status, std::move(*decoded)};
      return Failure::kNone;
    }
  }

 private:
  // The stop may come from any thread: the flag keeps an operation from
  // starting, and the cancel, run by the call's own I/O context, ends the
  // one under way (or the next, when none is).
  void StopOn(const std::stop_token& stop) {
    on_stop_.reset();
    cancelled_.store(false);
    on_stop_.emplace(stop, [this] {
      cancelled_.store(true);
      asio::post(io_, [this] { stream_.cancel(); });
    });
  }

  // Starts one asynchronous operation with a handler that keeps its error,
  // and runs the call's own I/O context until it is done. The stream's
  // expiry bounds every operation, so this never waits past the call's
  // deadline; a cancelled call starts none.
  template <class Start>
  ErrorCode Await(Start&& start) {
    if (Cancelled()) return asio::error::operation_aborted;
    ErrorCode result = asio::error::would_block;
    start([&result](ErrorCode ec, auto&&...) { result = ec; });
    io_.restart();
    io_.run();
    return result;
  }

  static Failure ReadFailure(const ErrorCode& ec) {
    if (ec == beast::error::timeout) return Failure::kTimedOut;
    if (ec == http::error::header_limit) return Failure::kHeaders;
    if (ec == http::error::body_limit) return Failure::kBody;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return Failure::kClosed;
    }
    // Any other error of the parser is a reply it could not read; the rest
    // come from the socket.
    const bool parser = ec.category() == http::make_error_code(http::error::need_more).category();
    return parser ? Failure::kMalformed : Failure::kClosed;
  }

  asio::io_context io_{1};
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::size_t max_body_;
  std::atomic<bool> cancelled_{false};
  // Last, so that it goes first: no cancel reaches a stream being torn down.
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

// The peer's addresses: an IP as it is, a name through the system resolver.
Result<tcp::resolver::results_type> Resolve(const Url& target, std::string_view port) {
  ErrorCode ec;
  asio::io_context io{1};
  tcp::resolver resolver(io);
  asio::ip::make_address(target.host, ec);
  const auto flags = ec ? tcp::resolver::numeric_service
                        : tcp::resolver::numeric_host | tcp::resolver::numeric_service;
  auto endpoints = resolver.resolve(target.host, port, flags, ec);
  if (ec || endpoints.empty()) return std::unexpected(ec.message());
  return endpoints;
}

// Whether the request carries something that proves a user.
bool CarriesCredential(const Headers& headers, const Url& target) {
  for (const auto& [key, value] : headers) {
    if (!value.empty() && beast::iequals(key, "Authorization")) return true;
  }
  const QueryValues query = ParseQuery(target.query);
  return query.contains("password") || query.contains("token");
}

// Admits a server on this machine only when root or this process's own
// account holds its socket; a server elsewhere is not examined.
std::optional<std::string> UntrustedLocalServer(const sockowner::Endpoint& server,
                                                const sockowner::Endpoint& own) {
  if (!sockowner::IsLoopback(server.ip) && server.ip != own.ip) return std::nullopt;
  const std::string where = sockowner::EndpointText(server);
  // The socket that accepted this connection: its own end is the server's.
  auto owner = sockowner::SocketOwner(server, own);
  if (!owner) {
    return fmt::format("the account holding {} cannot be found, {}: nothing is sent to it", where,
                       owner.error());
  }
  if (*owner == 0 || *owner == geteuid()) return std::nullopt;
  return fmt::format(
      "the server at {} is held by {}, not by root: nothing is sent to it (another account may "
      "hold the port while the API server is down)",
      where, sockowner::AccountText(*owner));
}

// The words of a call that ended short of a reply.
std::string FailureText(Failure failure, const CallLimits& limits) {
  switch (failure) {
    case Failure::kNone:
      break;
    case Failure::kTimedOut:
      return "call timed out after " + DurationText(limits.deadline);
    case Failure::kCancelled:
      return std::string(kCancelledText);
    case Failure::kUnreachable:
      return "connection refused or unreachable";
    case Failure::kBind:
      return "the local source address could not be bound";
    case Failure::kSend:
      return "request could not be sent";
    case Failure::kClosed:
      return "no reply: connection closed before the reply was complete";
    case Failure::kMalformed:
      return "no reply: the reply is not valid HTTP";
    case Failure::kHeaders:
      return fmt::format("reply headers larger than {} bytes refused", kMaxReplyHeaderBytes);
    case Failure::kBody:
      return fmt::format("reply body larger than {} bytes refused", limits.max_body);
    case Failure::kCoding:
      return "reply body could not be decoded";
    case Failure::kUnsupportedCoding:
      return "reply content encoding is not supported";
  }
  return "unknown failure";
}

// Asks the server at the far end of `exchange` to prove, on this
// connection, that it holds the administrator password: its answer must be
// the proof of our fresh nonce and of the address we reached it at. A
// server that answers otherwise is refused (`refusal` says why, and the
// refusal is noted); a call that gets no answer fails as any call does.
Failure ProveServer(Exchange& exchange, PeerProof& proof, const Url& target,
                    const sockowner::Endpoint& server, std::string& refusal) {
  const std::string where = sockowner::EndpointText(server);
  auto refuse = [&](std::string why) {
    proof.NoteRefused(where, why);
    refusal = fmt::format(
        "the server at {} did not prove that it holds the administrator password ({}): nothing "
        "is sent to it",
        where, why);
    return Failure::kNone;
  };
  auto nonce = crypto::NewProofNonce();
  if (!nonce) return refuse("no nonce to challenge it with, " + nonce.error().text());
  proof.CountProof();
  http::request<http::empty_body> challenge{http::verb::get, std::string(kServerProofPath), 11};
  challenge.set(http::field::host, target.Authority());
  challenge.set(http::field::accept, "*/*");
  challenge.set(std::string(kProofNonceHeader), *nonce);
  Reply reply;
  ReplyTerms terms;
  Failure failure = exchange.Send(challenge);
  if (failure == Failure::kNone) failure = exchange.Receive(false, reply, terms);
  if (failure != Failure::kNone) return failure;
  if (reply.status != 200 || terms.proof.empty()) {
    return refuse(fmt::format("no proof in its answer, status {}", reply.status));
  }
  if (!proof.key().Accepts(*nonce, server.ip, terms.proof)) return refuse("a wrong proof");
  if (!terms.keep_alive) return refuse("it closed the connection it proved itself on");
  proof.NoteProven(where);
  return Failure::kNone;
}

// Whether a request may be sent once more after a kept connection failed
// it: the server closed the connection as the request went out, and a
// request that changes nothing does no harm twice.
bool SafeToRepeat(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace

Result<Reply> RoundTrip(std::string_view method, std::string_view url, const Headers& headers,
                        const std::optional<std::string>& body, const CallLimits& limits,
                        std::string_view source_address, LocalServer local_server,
                        PeerProof* proof) {
  if (!nowait::MayWait()) {
    return std::unexpected(std::string("a call to another server waits, and this thread must not"));
  }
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
  if (limits.stop.stop_requested()) return fail(kCancelledText);
  if (!IsHeaderToken(method)) return fail("the method is not a valid token");
  for (const auto& [key, value] : headers) {
    // The value is left out: it may be a credential.
    if (!IsHeaderToken(key) || !IsHeaderValue(value)) {
      return fail(fmt::format("request header \"{}\" is not valid", key));
    }
  }
  std::optional<asio::ip::address> source;
  if (!source_address.empty()) {
    ErrorCode ec;
    source = asio::ip::make_address(std::string(source_address), ec);
    if (ec) return fail(fmt::format("local address \"{}\" is not an IP address", source_address));
  }
  try {
    auto endpoints = Resolve(target, target.port.empty() ? "80" : target.port);
    if (!endpoints) return fail("connection refused or unreachable");

    // The body is sent from the caller's string, never copied.
    using Body = http::span_body<const char>;
    http::request<Body> request;
    request.method_string(beast::string_view(method.data(), method.size()));
    std::string request_target = target.path.empty() ? "/" : target.path;
    if (!target.query.empty()) request_target += "?" + target.query;
    request.target(request_target);
    request.version(11);
    request.set(http::field::host, target.Authority());
    request.set(http::field::accept, "*/*");
    // Calls that prove their servers keep the connection for the next call.
    if (proof == nullptr) request.set(http::field::connection, "close");
    for (const auto& [key, value] : headers) request.insert(key, value);
    if (body) {
      request.body() = Body::value_type(body->data(), body->size());
      request.content_length(body->size());
    } else if (MethodTakesBody(method)) {
      request.content_length(0);
    }

    // A body that carries a credential says so at the call (the body is
    // never read for it).
    const bool credentialed =
        local_server == LocalServer::kCredentialInBody || CarriesCredential(headers, target);
    const bool check_owner = local_server != LocalServer::kCheckWhenCredentialed || credentialed;
    const std::string kept_as = fmt::format("{} from {}", target.Authority(), source_address);
    for (bool first_try = true;; first_try = false) {
      std::unique_ptr<Exchange> exchange;
      Failure failure = Failure::kNone;
      if (proof != nullptr && first_try) {
        while (auto kept = proof->TakeIdle(kept_as)) {
          auto* held = static_cast<Exchange*>(kept.get());
          if (!held->StillOpen()) continue;
          exchange.reset(static_cast<Exchange*>(kept.release()));
          break;
        }
      }
      const bool reused = exchange != nullptr;
      if (reused) {
        exchange->Rearm(deadline, limits.max_body, limits.stop);
        proof->CountReuse();
      } else {
        exchange = std::make_unique<Exchange>(deadline, limits.max_body, limits.stop);
        failure = exchange->Connect(*endpoints, source);
        if (proof != nullptr && failure == Failure::kNone) proof->CountConnection();
      }
      if (failure == Failure::kNone) {
        const auto [server, own] = exchange->Ends();
        if (check_owner && !exchange->owner_checked) {
          if (auto untrusted = UntrustedLocalServer(server, own)) return fail(*untrusted);
          exchange->owner_checked = true;
        }
        const bool this_machine = sockowner::IsLoopback(server.ip) || server.ip == own.ip;
        if (proof != nullptr && credentialed && !exchange->proven &&
            (!this_machine || proof->options().prove_this_machine)) {
          std::string refusal;
          failure = ProveServer(*exchange, *proof, target, server, refusal);
          if (!refusal.empty()) return fail(refusal);
          exchange->proven = failure == Failure::kNone;
        }
      }
      Reply reply;
      ReplyTerms terms;
      if (failure == Failure::kNone) failure = exchange->Send(request);
      if (failure == Failure::kNone) failure = exchange->Receive(method == "HEAD", reply, terms);
      if (reused && (failure == Failure::kSend || failure == Failure::kClosed) &&
          SafeToRepeat(method) && Clock::now() < deadline) {
        continue;  // on a new connection, proven afresh
      }
      // Any failure once the deadline has passed is the deadline's doing,
      // unless the stop came first.
      if (failure != Failure::kNone && failure != Failure::kCancelled && Clock::now() >= deadline) {
        failure = Failure::kTimedOut;
      }
      if (failure != Failure::kNone) return fail(FailureText(failure, limits));
      if (proof != nullptr && terms.keep_alive && exchange->Drained()) {
        proof->KeepIdle(kept_as, std::move(exchange));
      }
      return reply;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace quellith::restful
