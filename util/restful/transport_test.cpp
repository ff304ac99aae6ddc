// Calls against hostile peers end by their whole deadline, refuse oversized
// replies and keep memory bounded.
#include "util/restful/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/restful/client.h"
#include "util/restful/testing/hostile_server.h"
#include "util/result/result.h"
#include "util/socket-owner/testing/foreign_listener.h"

namespace quellith::restful {
namespace {

using ::testing::AnyOf;
using testing::Behaviour;
using ::testing::HasSubstr;
using testing::HostileServer;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// How far past its deadline a call may end: scheduling, not waiting.
constexpr auto kMargin = std::chrono::milliseconds(750);

// `size` zero bytes, gzip-compressed.
std::string GzipOfZeros(size_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (size_t done = 0; done < size; done += zeros.size()) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(std::min(zeros.size(), size - done));
    const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

struct TimedCall {
  Result<Reply> reply;
  Clock::duration took;
};

TimedCall Call(const std::string& method, const std::string& url, const CallLimits& limits) {
  const auto start = Clock::now();
  auto reply =
      RoundTrip(method, url, {{"Content-Type", "application/json"}},
                method == "POST" ? std::optional<std::string>("{}") : std::nullopt, limits);
  return {std::move(reply), Clock::now() - start};
}

// Peers that keep a call waiting: whatever they do, GET and POST end with
// the time-out error at their deadline, never much later. The calls run side
// by side, as a daemon's workers would.
// A server on this machine whose socket another account holds (as any
// account may while the real server is down) gets no credential: the call
// stops once connected, before a byte is sent, and says whom it found.
TEST(RoundTripLocalServer, CredentialsGoOnlyToRootsOrOurOwnSockets) {
  if (geteuid() != 0) GTEST_SKIP() << "a socket of another account needs root";
  sockowner::testing::ForeignListener impostor(65534);
  ASSERT_TRUE(impostor.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(impostor.port());
  const std::string refusal = "the server at 127.0.0.1:" + std::to_string(impostor.port()) +
                              " is held by nobody (uid 65534), not by root: nothing is sent to it "
                              "(another account may hold the port while the API server is down)";
  struct Case {
    const char* what;
    std::string path;
    Headers headers;
    LocalServer rule;
    bool refused;
  };
  const Case cases[] = {
      {"a bearer token",
       "/p",
       {{"Authorization", "Bearer secret-token-1"}},
       LocalServer::kCheckWhenCredentialed,
       true},
      {"a header name in another case",
       "/p",
       {{"authorization", "Bearer secret-token-1"}},
       LocalServer::kCheckWhenCredentialed,
       true},
      {"a password in the query",
       "/p?user-name=admin&password=secret-pass-1",
       {},
       LocalServer::kCheckWhenCredentialed,
       true},
      {"a token in the query",
       "/p?token=secret-token-2",
       {},
       LocalServer::kCheckWhenCredentialed,
       true},
      {"no credential, a caller that trusts the answer", "/p", {}, LocalServer::kAlwaysCheck, true},
      {"a credential in the body, as its caller says",
       "/p",
       {},
       LocalServer::kCredentialInBody,
       true},
  };
  int connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = RoundTrip("GET", base + c.path, c.headers, std::nullopt, {std::chrono::seconds(3)},
                           {}, c.rule);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text(), "Get \"" + base + "/p\": " + refusal);
    ASSERT_TRUE(impostor.WaitForConnections(++connections));
  }
  EXPECT_EQ(impostor.Received(), "");
  // A call without a credential goes out as before.
  auto plain =
      RoundTrip("GET", base + "/plain", {}, std::nullopt, {std::chrono::milliseconds(300)});
  ASSERT_FALSE(plain.has_value());
  EXPECT_THAT(plain.error().text(), HasSubstr("timed out"));
  ASSERT_TRUE(impostor.WaitForConnections(++connections));
  EXPECT_THAT(impostor.Received(), ::testing::StartsWith("GET /plain HTTP/1.1\r\n"));
}

TEST(RoundTripHostile, SlowPeersEndAtTheDeadline) {
  const CallLimits limits{std::chrono::milliseconds(2500)};
  const std::vector<Behaviour> behaviours = {testing::Silent(), testing::DripHeaders(),
                                             testing::DripBody(), testing::DripChunks()};
  std::vector<std::unique_ptr<HostileServer>> servers;
  std::vector<std::pair<std::string, std::future<TimedCall>>> calls;
  for (const Behaviour& behaviour : behaviours) {
    servers.push_back(std::make_unique<HostileServer>(behaviour));
    ASSERT_TRUE(servers.back()->ok());
    const std::string url = servers.back()->Url("/slow?password=hunter2");
    for (const std::string method : {"GET", "POST"}) {
      calls.emplace_back(behaviour.name + " / " + method,
                         std::async(std::launch::async, Call, method, url, limits));
    }
  }
  for (auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const TimedCall outcome = call.get();
    ASSERT_FALSE(outcome.reply.has_value());
    EXPECT_THAT(outcome.reply.error(), HasSubstr("\": call timed out after 2500ms"));
    EXPECT_THAT(outcome.reply.error(), Not(HasSubstr("hunter2")));
    EXPECT_GE(outcome.took, limits.deadline - std::chrono::milliseconds(50));
    EXPECT_LE(outcome.took, limits.deadline + kMargin);
  }
}

// A peer that never reads: a large request body cannot be sent, and the
// call still ends at its deadline.
TEST(RoundTripHostile, APeerThatNeverReadsEndsAtTheDeadline) {
  HostileServer deaf({.name = "never reads", .wait_for_request = false});
  ASSERT_TRUE(deaf.ok());
  const CallLimits limits{std::chrono::milliseconds(1500)};
  const auto start = Clock::now();
  auto reply = RoundTrip("POST", deaf.Url("/upload"), {}, std::string(16 << 20, 'u'), limits);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error(), HasSubstr("call timed out after 1500ms"));
  EXPECT_LE(took, limits.deadline + kMargin);
}

// Peers that send without end: the call is refused as soon as the reply
// passes its cap, long before its deadline, and memory stays near the cap.
TEST(RoundTripHostile, FloodsAreRefusedAtTheCap) {
  const CallLimits limits{std::chrono::seconds(3), kMaxReplyBytes};
  struct Case {
    Behaviour behaviour;
    std::string error;
  };
  const std::string body_error = "reply body larger than 4194304 bytes refused";
  const std::string header_error = "reply headers larger than 65536 bytes refused";
  const std::vector<Case> cases = {
      {testing::EndlessHeaderLine(), header_error},
      {testing::EndlessHeaders(), header_error},
      {testing::EndlessBody(), body_error},
      {testing::EndlessChunks(), body_error},
      {testing::HugeLength(), body_error},
      {testing::CompressedBomb(GzipOfZeros(size_t{256} << 20)), body_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour.name);
    HostileServer server(c.behaviour);
    ASSERT_TRUE(server.ok());
    const long peak_before = testing::PeakHeldBytes();
    for (const std::string method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      const TimedCall outcome = Call(method, server.Url("/flood"), limits);
      ASSERT_FALSE(outcome.reply.has_value());
      EXPECT_THAT(outcome.reply.error(), HasSubstr("\": " + c.error));
      EXPECT_LE(outcome.took, limits.deadline + kMargin);
    }
    // The reply buffer may hold up to the cap, and doubles as it grows.
    EXPECT_LE(testing::PeakHeldBytes() - peak_before, long{24} << 20);
  }
}

// A listing may be larger than a single record's reply, up to its own cap.
TEST(RoundTripHostile, ListingCapIsLargerButStillHolds) {
  const std::string listing(8 << 20, 'x');
  HostileServer server({.name = "a large listing",
                        .prefix = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                  std::to_string(listing.size()) + "\r\n\r\n" + listing});
  ASSERT_TRUE(server.ok());
  auto small = RoundTrip("GET", server.Url("/list"), {}, std::nullopt,
                         {std::chrono::seconds(3), kMaxReplyBytes});
  ASSERT_FALSE(small.has_value());
  EXPECT_THAT(small.error(), HasSubstr("reply body larger than 4194304 bytes refused"));
  auto large = RoundTrip("GET", server.Url("/list"), {}, std::nullopt,
                         {std::chrono::seconds(3), kMaxListingReplyBytes});
  ASSERT_TRUE(large.has_value()) << large.error();
  EXPECT_EQ(large->body.size(), listing.size());

  HostileServer flood(testing::EndlessBody());
  ASSERT_TRUE(flood.ok());
  const long peak_before = testing::PeakHeldBytes();
  // A long deadline, so that the cap ends the call even on a busy machine.
  auto refused = RoundTrip("GET", flood.Url("/list"), {}, std::nullopt,
                           {std::chrono::seconds(60), kMaxListingReplyBytes});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("reply body larger than 67108864 bytes refused"));
  EXPECT_LE(testing::PeakHeldBytes() - peak_before, long{160} << 20);
}

// The envelope client's calls: a whole 3-second deadline and the listing
// cap for listings.
TEST(HttpHandlerHostile, EveryCallEndsByItsDeadline) {
  HostileServer drip(testing::DripBody());
  HostileServer flood(testing::EndlessBody());
  ASSERT_TRUE(drip.ok() && flood.ok());
  const auto deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kCallTimeout);

  using Timed = std::pair<std::string, Clock::duration>;  // the error and how long it took
  auto timed = [](std::function<std::string()> call) {
    const auto start = Clock::now();
    std::string error = call();
    return Timed{error, Clock::now() - start};
  };
  std::vector<std::future<Timed>> calls;
  calls.push_back(std::async(std::launch::async, timed,
                             [&] { return DefaultHttp().Get(drip.Url("/get"), "t").error(); }));
  calls.push_back(std::async(std::launch::async, timed, [&] {
    return DefaultHttp().GetListing(drip.Url("/list"), "t").error();
  }));
  calls.push_back(std::async(std::launch::async, timed, [&] {
    return DefaultHttp().Post(drip.Url("/post"), "t", Body{"{}"}).error();
  }));
  for (auto& call : calls) {
    const auto [error, took] = call.get();
    EXPECT_THAT(error, HasSubstr("call timed out after 3s"));
    EXPECT_LE(took, deadline + kMargin);
  }
  EXPECT_THAT(DefaultHttp().Get(flood.Url("/get"), "").error(),
              HasSubstr("reply body larger than 4194304 bytes refused"));
  // On a busy machine the peer may not push a listing's cap within 3 s.
  EXPECT_THAT(DefaultHttp().GetListing(flood.Url("/get"), "").error(),
              AnyOf(HasSubstr("reply body larger than 67108864 bytes refused"),
                    HasSubstr("call timed out after 3s")));
  EXPECT_THAT(DefaultHttp().Post(flood.Url("/post"), "", std::nullopt).error(),
              HasSubstr("reply body larger than 4194304 bytes refused"));
}

// A stop ends a call in flight at once, whatever the peer is doing, with an
// error that says so; the call's deadline is far off. The bound on how long
// the end takes is what the stop promises (a daemon ends within a second),
// well below any deadline.
TEST(RoundTripCancel, AStopEndsTheCallInFlightAtOnce) {
  constexpr auto kFarDeadline = std::chrono::seconds(30);
  constexpr auto kPromptEnd = std::chrono::seconds(2);
  const std::vector<std::pair<Behaviour, std::string>> cases = {
      {testing::Silent(), "GET"},
      {testing::DripBody(), "GET"},
      {{.name = "never reads", .wait_for_request = false}, "POST"},
  };
  for (const auto& [behaviour, method] : cases) {
    SCOPED_TRACE(behaviour.name);
    HostileServer peer(behaviour);
    ASSERT_TRUE(peer.ok());
    std::stop_source stop;
    const std::string url = peer.Url("/hang?token=secret-1");
    auto call = std::async(std::launch::async, [&, method = method] {
      return RoundTrip(
          method, url, {},
          method == "POST" ? std::optional(std::string(16 << 20, 'u')) : std::nullopt,
          {.deadline = kFarDeadline, .max_body = kMaxReplyBytes, .stop = stop.get_token()});
    });
    // Well into the exchange: connected, and waiting on the peer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(call.wait_for(kPromptEnd), std::future_status::ready)
        << "the call went on after its stop";
    const auto reply = call.get();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().text(), (method == "GET" ? "Get \"" : "Post \"") + peer.Url("/hang") +
                                        "\": call cancelled, the program is stopping");
  }
}

// A call whose stop came before it sends nothing: the peer sees no
// connection.
TEST(RoundTripCancel, ACallAfterTheStopConnectsNowhere) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/p";
  std::stop_source stop;
  stop.request_stop();
  auto reply = RoundTrip(
      "GET", url, {}, std::nullopt,
      {.deadline = std::chrono::seconds(3), .max_body = kMaxReplyBytes, .stop = stop.get_token()});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "Get \"" + url + "\": call cancelled, the program is stopping");
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  close(listener);
}

// Every call, unless its caller says otherwise, ends with the process's own
// stop.
TEST(RoundTripCancel, CallsEndWithTheProcessStopByDefault) {
  EXPECT_TRUE(CallLimits{std::chrono::seconds(3)}.stop == stop::Process().CallToken());
}

}  // namespace
}  // namespace quellith::restful
