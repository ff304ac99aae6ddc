#include "util/httpserver/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "util/httpserver/testing/raw_client.h"
#include "util/nowait/nowait.h"

namespace quellith::httpserver {
namespace {

using testing::BodyOf;
using testing::Exchange;
using ::testing::HasSubstr;
using testing::RawConnection;
using ::testing::StartsWith;
using testing::StatusOf;
using namespace std::chrono_literals;

// Serves routes on a free loopback port and keeps the last request seen.
class Listener {
 public:
  explicit Listener(Limits limits = {}, std::string address = "127.0.0.1:0") {
    Routes routes;
    routes.Handle("GET", "/echo", [this](const Request& request, Response& response) {
      Remember(request);
      response.Set(200, "got " + request.body, "text/plain");
    });
    routes.Handle("POST", "/echo", [this](const Request& request, Response& response) {
      Remember(request);
      response.Set(201, "posted " + request.body, "application/json");
      response.headers.emplace_back("X-Seen", request.Header("x-custom").value_or("none"));
    });
    routes.HandleAnyMethod("/any", [](const Request& request, Response& response) {
      response.Set(200, request.method, "text/plain");
    });
    // A body of pieces: a small head, a large shared text (kept by the
    // listener, as a cache keeps a listing), nothing, an empty piece, a tail.
    routes.HandleAnyMethod("/pieces", [this](const Request&, Response& response) {
      response.SetPieces(200, "head-",
                         {shared, nullptr, std::make_shared<const std::string>(),
                          std::make_shared<const std::string>("-tail")},
                         "application/json");
    });
    routes.Handle("GET", "/throw",
                  [](const Request&, Response&) { throw std::runtime_error("handler broke"); });
    routes.Handle("GET", "/slow", [](const Request&, Response& response) {
      std::this_thread::sleep_for(300ms);
      response.Set(200, "slow", "text/plain");
    });
    // X-Key "good" proves the caller, "open" proves nothing, anything else
    // is refused.
    routes.Handle(
        "POST", "/guarded",
        [this](const Request& request, Response& response) {
          ++handled;
          response.Set(201, "guarded " + std::to_string(request.body.size()), "text/plain");
        },
        [this](const Request& head, Response& refusal) {
          ++checked;
          if (!head.body.empty()) return Admission::kRefused;  // never seen
          const std::string key = head.Header("X-Key").value_or("");
          if (key == "good") return Admission::kProven;
          if (key == "open") return Admission::kOpen;
          refusal.Set(401, "no key", "text/plain");
          return Admission::kRefused;
        });
    auto started = Server::Start(std::move(routes), address, "test-http", limits);
    if (started) {
      server = std::move(*started);
    } else {
      error = started.error();
    }
  }
  int port() const { return server->port(); }
  Request Last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

  std::unique_ptr<Server> server;
  std::string error;
  const std::shared_ptr<const std::string> shared =
      std::make_shared<const std::string>(std::string(3 << 20, 'x') + "end");
  std::atomic<int> checked{0};
  std::atomic<int> handled{0};

 private:
  void Remember(const Request& request) {
    std::lock_guard lock(mutex_);
    last_ = request;
  }
  std::mutex mutex_;
  Request last_;
};

TEST(ServerTest, RoutesByMethodAndExactPath) {
  Listener listener;
  ASSERT_TRUE(listener.server) << listener.error;
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", 200, "got "},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 201, "posted hello"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       201, "posted abcde"},
      {"GET /%65cho?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "got "},
      {"GET http://example.invalid/echo HTTP/1.1\r\nHost: x\r\n\r\n", 200, "got "},
      {"PUT /echo HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found"},
      {"GET /echo/ HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found"},
      {"GET /Echo HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found"},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found"},
      {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 404, "404 page not found"},
      {"DELETE /any HTTP/1.1\r\nHost: x\r\n\r\n", 200, "DELETE"},
      {"PROPFIND /any HTTP/1.1\r\nHost: x\r\n\r\n", 200, "PROPFIND"},
      {"GET /throw HTTP/1.1\r\nHost: x\r\n\r\n", 500, "Internal server error"},
      {"GET /ec%zzho HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo HTTP/9.x\r\nHost: x\r\n\r\n", 400, "400 Bad Request"},
      {"GET /echo HTTP/1.1\r\nBad Header\r\n\r\n", 400, "400 Bad Request"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400,
       "400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string reply = Exchange(listener.port(), c.request);
    EXPECT_EQ(StatusOf(reply), c.status) << reply;
    EXPECT_EQ(BodyOf(reply), c.body);
  }
  // HEAD tells the size of what GET would send, without the body.
  RawConnection head(listener.port());
  ASSERT_TRUE(
      head.Send("HEAD /any HTTP/1.1\r\nHost: x\r\n\r\nGET /any HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string head_reply = head.ReadResponse(5s, /*to_head=*/true);
  EXPECT_EQ(StatusOf(head_reply), 200);
  EXPECT_THAT(head_reply, HasSubstr("Content-Length: 4\r\n"));
  EXPECT_EQ(BodyOf(head_reply), "");
  EXPECT_EQ(BodyOf(head.ReadResponse()), "GET");  // the next reply follows at once
}

// A reply of pieces goes out as one body in order, its length the sum of
// the pieces; HEAD tells that length without the body, and the connection
// goes on. The shared piece is sent as it is and left as it was.
TEST(ServerTest, AReplyOfPiecesIsOneBody) {
  Listener listener;
  ASSERT_TRUE(listener.server) << listener.error;
  const std::string whole = "head-" + *listener.shared + "-tail";
  RawConnection connection(listener.port());
  ASSERT_TRUE(connection.Send(
      "GET /pieces HTTP/1.1\r\nHost: x\r\n\r\nHEAD /pieces HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /any HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string reply = connection.ReadResponse(10s);
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_THAT(reply, HasSubstr("Content-Length: " + std::to_string(whole.size()) + "\r\n"));
  EXPECT_TRUE(BodyOf(reply) == whole) << "a body of " << BodyOf(reply).size() << " bytes";
  const std::string head_reply = connection.ReadResponse(5s, /*to_head=*/true);
  EXPECT_THAT(head_reply, HasSubstr("Content-Length: " + std::to_string(whole.size()) + "\r\n"));
  EXPECT_EQ(BodyOf(head_reply), "");
  EXPECT_EQ(BodyOf(connection.ReadResponse()), "GET");
  EXPECT_EQ(listener.shared->size(), (3u << 20) + 3);
  EXPECT_TRUE(listener.shared->ends_with("xend"));
}

TEST(ServerTest, RequestCarriesDecodedQueryHeadersBodyAndPeer) {
  Listener listener;
  ASSERT_TRUE(listener.server) << listener.error;
  const std::string reply = Exchange(
      listener.port(),
      "POST /echo?name=a%20b&name=c+d&flag&&empty= HTTP/1.1\r\nHost: x\r\n"
      "X-Custom: one\r\nx-custom: two\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 9\r\n\r\nform=body");
  EXPECT_EQ(StatusOf(reply), 201) << reply;
  EXPECT_THAT(reply, HasSubstr("\r\nX-Seen: one\r\n"));
  EXPECT_THAT(reply, HasSubstr("\r\nContent-Type: application/json\r\n"));
  const Request seen = listener.Last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/echo");
  EXPECT_EQ(seen.target, "/echo?name=a%20b&name=c+d&flag&&empty=");
  EXPECT_EQ(seen.query.at("name"), (std::vector<std::string>{"a b", "c d"}));
  EXPECT_EQ(seen.Query("flag"), "");
  EXPECT_EQ(seen.Query("empty"), "");
  EXPECT_EQ(seen.Query("form"), std::nullopt);  // a form body is no query
  EXPECT_EQ(seen.body, "form=body");
  EXPECT_EQ(seen.Header("X-CUSTOM"), "one");
  EXPECT_EQ(seen.Header("content-length"), "9");
  EXPECT_EQ(seen.Header("absent"), std::nullopt);
  EXPECT_EQ(seen.peer_ip, "127.0.0.1");
  EXPECT_GT(seen.peer_port, 0);
  EXPECT_EQ(seen.local_ip, "127.0.0.1");
  EXPECT_EQ(seen.local_port, listener.port());
}

// A query pair that does not decode would be dropped from the request's
// values, and with it a caller's filter: such a query is refused before any
// handler sees it, saying which pair is wrong.
TEST(ServerTest, AQueryThatIsNotValidPercentEncodingIsRefused) {
  Listener listener;
  ASSERT_TRUE(listener.server) << listener.error;
  struct QueryCase {
    std::string query;
    std::string shown;  // the pair the refusal names; empty: taken
  };
  const std::string long_value = "name=%zz" + std::string(4096, 'n');
  const QueryCase cases[] = {
      {"name=%zz%00%", "\"name=%zz%00%\" has a \"%\" not followed by two hex digits"},
      {"name=abc%", "\"name=abc%\" has a"},
      {"name=%4", "\"name=%4\" has a"},
      {"limit=1&name=%g1", "\"name=%g1\" has a"},
      {"na%zzme=x", "\"na%zzme=x\" has a"},
      {"name=a;b", "\"name=a;b\" holds \";\""},
      {long_value, "\"name=%zz" + std::string(248, 'n') + "... (4104 bytes)\" has a"},
      {"name=%00%41%e2%80%a8+x", ""},
      {"name=", ""},
      {"a=1&&b=%2F", ""},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    const std::string reply =
        Exchange(listener.port(), "GET /echo?" + c.query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (c.shown.empty()) {
      EXPECT_EQ(StatusOf(reply), 200) << reply;
      EXPECT_EQ(listener.Last().target, "/echo?" + c.query);
      continue;
    }
    EXPECT_EQ(StatusOf(reply), 400) << reply.substr(0, 300);
    EXPECT_THAT(BodyOf(reply), StartsWith("400 Bad Request: the query is not valid "
                                          "percent-encoding, " +
                                          c.shown));
    EXPECT_LT(BodyOf(reply).size(), 400u);
    EXPECT_NE(listener.Last().target, "/echo?" + c.query);  // no handler saw it
  }
}

TEST(ServerTest, IPv4MappedPeerReadsAsIPv4) {
  Listener listener({}, "[::]:0");
  if (!listener.server) GTEST_SKIP() << "no IPv6 here: " << listener.error;
  EXPECT_EQ(StatusOf(Exchange(listener.port(), "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
  EXPECT_EQ(listener.Last().peer_ip, "127.0.0.1");
  EXPECT_EQ(listener.Last().local_ip, "127.0.0.1");
}

TEST(ServerTest, RefusesOversizedRequestsBeforeReadingThem) {
  Limits limits;
  limits.max_header_bytes = 1024;
  limits.max_body_bytes = 100;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  struct Case {
    std::string head;
    size_t fill;
    std::string tail;
    int status;
  };
  const std::string big(2000, 'h');
  const Case cases[] = {
      {"GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 0, "", 431},
      {"GET /echo?" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 0, "", 431},
      {"GET /nowhere HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 0, "", 431},
      // Refused from the declared length: nothing of the body is sent yet.
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n", 0, "", 413},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n", 101,
       "\r\n0\r\n\r\n", 413},
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", 0, "", 413},
      // No route: answered without waiting for the body.
      {"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", 0, "", 404},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n", 0,
       "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 40));
    RawConnection connection(listener.port());
    ASSERT_TRUE(connection.Send(c.head + std::string(c.fill, 'b') + c.tail));
    const std::string reply = connection.ReadResponse(2s);
    EXPECT_EQ(StatusOf(reply), c.status) << reply;
    if (c.status != 100) {
      EXPECT_TRUE(connection.ClosedWithin(3s));
    }
  }
  // The body that fits goes through, after the interim reply.
  RawConnection expect(listener.port());
  ASSERT_TRUE(
      expect.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                  "Expect: 100-continue\r\n\r\n"));
  EXPECT_THAT(expect.ReadResponse(2s), StartsWith("HTTP/1.1 100 Continue\r\n"));
  ASSERT_TRUE(expect.Send("ok"));
  EXPECT_EQ(BodyOf(expect.ReadResponse(2s)), "posted ok");
}

TEST(ServerTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  Listener listener;
  ASSERT_TRUE(listener.server) << listener.error;
  // Each request carries a second one that a reader ignoring the framing
  // would serve: nothing after the 400 may be answered.
  const std::string smuggled = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string cases[] = {
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: 0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
      "POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n",
      "GET /echo HTTP/1.1\r\n\r\n",
      "GET /echo HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
      "GET /echo HTTP/1.0\r\nHost: x\r\nhost: x\r\n\r\n",
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request);
    RawConnection connection(listener.port());
    ASSERT_TRUE(connection.Send(request + smuggled));
    const std::string reply = connection.ReadResponse(2s);
    EXPECT_EQ(StatusOf(reply), 400) << reply;
    EXPECT_EQ(BodyOf(reply), "400 Bad Request");
    EXPECT_THAT(reply, HasSubstr("Connection: close"));
    EXPECT_TRUE(connection.ClosedWithin(3s));
  }
  // Coding lists that end in chunked, and HTTP/1.0 without a Host, are served.
  const std::string served[] = {
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
      "2\r\nab\r\n0\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n"
      "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
      "GET /echo HTTP/1.0\r\n\r\n",
  };
  for (const std::string& request : served) {
    SCOPED_TRACE(request);
    const std::string reply = Exchange(listener.port(), request);
    EXPECT_THAT(StatusOf(reply), ::testing::AnyOf(200, 201)) << reply;
  }
}

TEST(ServerTest, HeadCheckDecidesBeforeTheBodyIsRead) {
  Limits limits;
  limits.max_body_bytes = 1000;
  limits.max_open_body_bytes = 100;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  struct Case {
    std::string head;
    std::string body;  // sent after the head, only when the test sends it
    bool send_body;
    int status;
    std::string reply;
    bool handled;
  };
  const std::string post = "POST /guarded HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      // Refused with the check's own answer; the body is never waited for.
      {post + "Content-Length: 1000\r\n\r\n", "", false, 401, "no key", false},
      {post + "X-Key: bad\r\nTransfer-Encoding: chunked\r\n\r\n", "", false, 401, "no key", false},
      {post + "Content-Length: 10\r\nExpect: 100-continue\r\n\r\n", "", false, 401, "no key",
       false},
      // A caller who proved nothing sends a small body only.
      {post + "X-Key: open\r\nContent-Length: 101\r\n\r\n", "", false, 413,
       "413 Request Entity Too Large", false},
      {post + "X-Key: open\r\nTransfer-Encoding: chunked\r\n\r\n",
       "40\r\n" + std::string(64, 'c') + "\r\n40\r\n" + std::string(64, 'c') + "\r\n0\r\n\r\n",
       true, 413, "413 Request Entity Too Large", false},
      {post + "X-Key: open\r\nContent-Length: 100\r\n\r\n", std::string(100, 'o'), true, 201,
       "guarded 100", true},
      // A proven one up to the listener's cap.
      {post + "X-Key: good\r\nContent-Length: 1000\r\n\r\n", std::string(1000, 'g'), true, 201,
       "guarded 1000", true},
      {post + "X-Key: good\r\nContent-Length: 1001\r\n\r\n", "", false, 413,
       "413 Request Entity Too Large", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const int handled = listener.handled.load();
    RawConnection connection(listener.port());
    ASSERT_TRUE(connection.Send(c.head));
    if (c.send_body) {
      ASSERT_TRUE(connection.Send(c.body));
    }
    const std::string reply = connection.ReadResponse(2s);
    EXPECT_EQ(StatusOf(reply), c.status) << reply;
    EXPECT_EQ(BodyOf(reply), c.reply);
    EXPECT_EQ(listener.handled.load() - handled, c.handled ? 1 : 0);
  }
  // No body, no check: the handler decides alone.
  const int checked = listener.checked.load();
  EXPECT_EQ(StatusOf(Exchange(listener.port(), post + "Content-Length: 0\r\n\r\n")), 201);
  EXPECT_EQ(listener.checked.load(), checked);
}

TEST(ServerTest, ProvenBodiesCountAgainstTheBudgetAsTheyArrive) {
  Limits limits;
  limits.max_header_bytes = 1024;
  limits.max_body_bytes = 100 * 1024;
  limits.max_bodies_in_flight = 160 * 1024;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  const std::string head =
      "POST /guarded HTTP/1.1\r\nHost: x\r\nX-Key: good\r\nContent-Length: 102400\r\n\r\n";
  // Declared bodies hold nothing yet: others' bodies still fit.
  std::vector<std::unique_ptr<RawConnection>> declared;
  for (int i = 0; i < 8; ++i) {
    declared.push_back(std::make_unique<RawConnection>(listener.port()));
    ASSERT_TRUE(declared.back()->Send(head));
  }
  std::this_thread::sleep_for(100ms);
  const std::string whole = head + std::string(100 * 1024, 'w');
  EXPECT_EQ(BodyOf(Exchange(listener.port(), whole)), "guarded 102400");
  // Arrived bytes do count: beside 99 KiB held, another 99 KiB do not fit.
  // The pause makes the first the one held; a loaded machine may still read
  // the second first, and then the first is the one refused.
  ASSERT_TRUE(declared[0]->Send(std::string(99 * 1024, 'a')));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(declared[1]->Send(std::string(99 * 1024, 'b')));
  int held = 0;
  if (StatusOf(declared[1]->ReadResponse(2s)) != 503) {
    EXPECT_EQ(StatusOf(declared[0]->ReadResponse(2s)), 503);
    held = 1;
  }
  ASSERT_TRUE(declared[held]->Send(std::string(1024, 'a')));
  EXPECT_EQ(BodyOf(declared[held]->ReadResponse(2s)), "guarded 102400");
  // Answered bodies give their share back.
  EXPECT_EQ(BodyOf(Exchange(listener.port(), whole)), "guarded 102400");
}

TEST(ServerTest, UnprovenBytesShareASmallBudget) {
  Limits limits;
  limits.max_header_bytes = 16 * 1024;
  limits.max_open_bytes_in_flight = 128 * 1024;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  // Unfinished heads of 12 KiB each: beyond the budget they are refused.
  std::vector<std::unique_ptr<RawConnection>> heads;
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    heads.push_back(std::make_unique<RawConnection>(listener.port()));
    ASSERT_TRUE(heads.back()->Send("GET /echo HTTP/1.1\r\nHost: x\r\nX-Fill: " +
                                   std::string(12 * 1024, 'f')));
    std::this_thread::sleep_for(20ms);
  }
  for (auto& connection : heads) {
    const std::string reply = connection->ReadResponse(300ms);
    if (StatusOf(reply) == 503) ++refused;
  }
  EXPECT_GE(refused, 5);
  EXPECT_LE(refused, 15);
  heads.clear();
  // Once they are gone, requests are served again.
  const auto until = std::chrono::steady_clock::now() + 2s;
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    status = StatusOf(Exchange(listener.port(), "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", 500ms));
  }
  EXPECT_EQ(status, 200);
}

TEST(ServerTest, OneAddressCannotFillThePort) {
  Limits limits;
  limits.max_connections_per_address = 3;
  limits.request_line_timeout = 300ms;
  limits.header_timeout = 30s;
  limits.idle_timeout = 30s;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(listener.port()));
  RawConnection extra(listener.port());
  EXPECT_TRUE(extra.ClosedWithin(1s));
  // Another address has its own share.
  const std::string get = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(StatusOf(Exchange(listener.port(), get, 2s, "127.0.0.2")), 200);
  // Connections without a complete request line soon make room; one whose
  // request line is in may take its time with the headers.
  RawConnection line(listener.port(), "127.0.0.1", "127.0.0.3");
  ASSERT_TRUE(line.Send("GET /echo HTTP/1.1\r\n"));
  for (auto& connection : held) EXPECT_TRUE(connection->ClosedWithin(5s));
  EXPECT_EQ(StatusOf(Exchange(listener.port(), get)), 200);
  ASSERT_TRUE(line.Send("Host: x\r\n\r\n"));
  EXPECT_EQ(StatusOf(line.ReadResponse(2s)), 200);
}

// Non-members together cannot take the room kept for members, and once
// they crowd the listener their idle connections are cut short; a member
// is held to neither.
TEST(ServerTest, MembersKeepTheirRoomWhateverOtherAddressesHold) {
  Limits limits;
  limits.max_connections = 6;
  limits.member_connections = 2;
  limits.crowded_share = 0.5;
  limits.crowded_timeout = 300ms;
  limits.request_line_timeout = 30s;
  limits.header_timeout = 30s;
  limits.idle_timeout = 30s;
  limits.members = std::make_shared<MemberAddresses>(std::vector<std::string>{"127.0.0.1"});
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  // Four addresses fill the non-members' room; a fifth is turned away.
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    flood.push_back(std::make_unique<RawConnection>(listener.port(), "127.0.0.1", source));
  }
  RawConnection turned_away(listener.port(), "127.0.0.1", "127.0.0.6");
  EXPECT_TRUE(turned_away.ClosedWithin(1s));
  // The member's connections all get in, a held one and a request beside it.
  RawConnection member_held(listener.port(), "127.0.0.1", "127.0.0.1");
  const std::string get = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(StatusOf(Exchange(listener.port(), get, 2s, "127.0.0.1")), 200);
  // Those taken while the non-members crowded the listener end soon; the
  // member's stays.
  EXPECT_TRUE(flood[2]->ClosedWithin(2s));
  EXPECT_TRUE(flood[3]->ClosedWithin(2s));
  EXPECT_FALSE(member_held.ClosedWithin(500ms));
  ASSERT_TRUE(member_held.Send(get));
  EXPECT_EQ(StatusOf(member_held.ReadResponse(2s)), 200);
  // Without member addresses nothing is kept back: a sixth peer gets in.
  limits.members = nullptr;
  Listener plain(limits);
  ASSERT_TRUE(plain.server) << plain.error;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 5; ++i) held.push_back(std::make_unique<RawConnection>(plain.port()));
  EXPECT_EQ(StatusOf(Exchange(plain.port(), get, 2s, "127.0.0.6")), 200);
}

// Any local account can call from loopback, a member address: only the
// node's own programs (root's sockets) get the members' room from there,
// and another account is held to the non-members' share like a stranger.
TEST(ServerTest, ALocalAccountAtALoopbackMemberAddressGetsNoMembersRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "making a socket of another account needs root";
  Limits limits;
  limits.max_connections = 6;
  limits.member_connections = 2;
  limits.crowded_share = 1.0;
  limits.crowded_timeout = 30s;
  limits.request_line_timeout = 30s;
  limits.header_timeout = 30s;
  limits.idle_timeout = 30s;
  limits.members = std::make_shared<MemberAddresses>(std::vector<std::string>{"127.0.0.1"});
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  // The kernel gives a socket the account of the thread that made it; setfsuid
  // changes that thread alone.
  std::vector<std::unique_ptr<RawConnection>> nobody;
  std::thread([&] {
    syscall(SYS_setfsuid, 65534);
    for (int i = 0; i < 5; ++i) {
      nobody.push_back(std::make_unique<RawConnection>(listener.port(), "127.0.0.1", "127.0.0.1"));
    }
    syscall(SYS_setfsuid, 0);
  }).join();
  // Four fill the non-members' room; the fifth is turned away, where as a
  // member it would have taken the room kept for the node's own programs.
  EXPECT_FALSE(nobody[3]->ClosedWithin(300ms));
  EXPECT_TRUE(nobody[4]->ClosedWithin(1s));
  // Root's connections from the same address still get in.
  RawConnection own_held(listener.port(), "127.0.0.1", "127.0.0.1");
  const std::string get = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(StatusOf(Exchange(listener.port(), get, 2s, "127.0.0.1")), 200);
  EXPECT_FALSE(own_held.ClosedWithin(300ms));
}

TEST(ServerTest, DeadlinesEndSlowAndIdleConnections) {
  Limits limits;
  limits.header_timeout = 300ms;
  limits.body_timeout = 300ms;
  limits.idle_timeout = 500ms;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;

  RawConnection silent(listener.port());
  RawConnection dripping(listener.port());
  RawConnection slow_body(listener.port());
  ASSERT_TRUE(slow_body.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab"));
  const auto start = std::chrono::steady_clock::now();
  bool cut = false;
  for (const char c : std::string("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n")) {
    if (!dripping.Send(std::string(1, c))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(cut || dripping.ClosedWithin(1s)) << "a request dripped for 1.5 s was served";
  EXPECT_TRUE(silent.ClosedWithin(1s));
  EXPECT_TRUE(slow_body.ClosedWithin(1s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // A kept-alive connection serves request after request, then is closed
  // once idle.
  RawConnection kept(listener.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(kept.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(StatusOf(kept.ReadResponse(2s)), 200);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(kept.ClosedWithin(2s));
  // "Connection: close" and HTTP/1.0 end after the reply.
  for (const char* request : {"GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                              "GET /echo HTTP/1.0\r\n\r\n"}) {
    RawConnection once(listener.port());
    ASSERT_TRUE(once.Send(request));
    EXPECT_EQ(StatusOf(once.ReadResponse(2s)), 200);
    EXPECT_TRUE(once.ClosedWithin(200ms)) << request;
  }
}

TEST(ServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  Limits limits;
  limits.max_connections = 3;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(listener.port()));
  RawConnection extra(listener.port());
  EXPECT_TRUE(extra.ClosedWithin(1s));
  for (auto& connection : held) {
    ASSERT_TRUE(connection->Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(StatusOf(connection->ReadResponse(2s)), 200);
  }
  held.pop_back();
  // The freed place is taken again (its closing is seen shortly).
  const auto until = std::chrono::steady_clock::now() + 2s;
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < until) {
    status = StatusOf(Exchange(listener.port(), "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n", 500ms));
  }
  EXPECT_EQ(status, 200);
}

TEST(ServerTest, BusyWorkersDoNotStopReadingAndEveryRequestIsAnswered) {
  Limits limits;
  limits.workers = 2;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&] {
      if (StatusOf(Exchange(listener.port(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n", 5s)) == 200) {
        ++answered;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), 6);
}

// With several I/O threads a connection's requests are still answered one
// by one in the order sent, each with its own body, however many
// connections are served side by side; stopping under load ends every
// connection and reports the end once.
TEST(ServerTest, SeveralIoThreadsKeepEachConnectionInOrder) {
  Limits limits;
  limits.io_threads = 4;
  limits.workers = 4;
  Listener listener(limits);
  ASSERT_TRUE(listener.server) << listener.error;
  constexpr int kClients = 12;
  constexpr int kRounds = 30;
  std::atomic<int> mismatched{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      RawConnection connection(listener.port());
      for (int round = 0; round < kRounds; ++round) {
        // Two requests sent at once, with bodies large enough to take
        // several writes each.
        std::string requests;
        std::vector<std::string> bodies;
        for (int k = 0; k < 2; ++k) {
          std::string body = std::to_string(c) + "/" + std::to_string(round) + "/" +
                             std::to_string(k) + ":" +
                             std::string(20000 + 997 * k, static_cast<char>('a' + c));
          requests +=
              "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body;
          bodies.push_back(std::move(body));
        }
        if (!connection.Send(requests)) {
          ++mismatched;
          return;
        }
        for (const auto& body : bodies) {
          const std::string reply = connection.ReadResponse(5s);
          if (StatusOf(reply) != 201 || BodyOf(reply) != "posted " + body) ++mismatched;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(mismatched.load(), 0);

  std::atomic<int> done_calls{0};
  Routes routes;
  routes.Handle("GET", "/echo", [](const Request&, Response& response) {
    response.Set(200, std::string(100000, 'x'), "text/plain");
  });
  auto busy = Server::Start(std::move(routes), "127.0.0.1:0", "test-busy", Limits{.io_threads = 4},
                            [&] { ++done_calls; });
  ASSERT_TRUE(busy.has_value()) << busy.error();
  std::atomic<bool> stopping{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> load;
  for (int c = 0; c < 8; ++c) {
    load.emplace_back([&, port = (*busy)->port()] {
      while (!stopping.load()) {
        RawConnection connection(port);
        while (connection.Send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n") &&
               StatusOf(connection.ReadResponse(2s)) == 200) {
          ++answered;
        }
      }
    });
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (answered.load() < 200 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(answered.load(), 200);
  (*busy)->Stop();
  stopping.store(true);
  for (auto& thread : load) thread.join();
  EXPECT_TRUE((*busy)->Done());
  EXPECT_FALSE((*busy)->Failed());
  EXPECT_EQ(done_calls.load(), 1);
}

TEST(ServerTest, StartAndStop) {
  Listener listener;
  ASSERT_TRUE(listener.server) << listener.error;
  const std::string address = "127.0.0.1:" + std::to_string(listener.port());
  auto second = Server::Start(Routes(), address, "test");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "listen tcp " + address + ": Address already in use");
  for (const char* bad : {"nohost", ":99999", "example.invalid:80"}) {
    auto refused = Server::Start(Routes(), bad, "test");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::string("invalid listen address \"") + bad + "\"");
  }

  RawConnection idle(listener.port());
  RawConnection waiting(listener.port());
  ASSERT_TRUE(waiting.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(100ms);  // the handler is running
  std::thread stopper([&] { listener.server->Stop(); });
  EXPECT_TRUE(idle.ClosedWithin(2s));
  EXPECT_TRUE(waiting.ClosedWithin(2s));
  stopper.join();
  EXPECT_TRUE(listener.server->Done());
  EXPECT_FALSE(listener.server->Failed());
  listener.server->Stop();  // twice is harmless
  EXPECT_FALSE(RawConnection(listener.port()).ok());

  bool done_ran = false;
  for (int i = 0; i < 20; ++i) {
    auto quick = Server::Start(Routes(), "127.0.0.1:0", "t", {}, [&] { done_ran = true; });
    ASSERT_TRUE(quick.has_value());
    (*quick)->Stop();
    EXPECT_TRUE((*quick)->Done());
  }
  EXPECT_TRUE(done_ran);
}

TEST(ServerTest, WorksWithAnOrdinaryClient) {
  Listener listener;
  ASSERT_TRUE(listener.server) << listener.error;
  httplib::Client client("127.0.0.1", listener.port());
  for (int i = 0; i < 3; ++i) {
    auto posted = client.Post("/echo", std::string(70000, 'x'), "text/plain");
    ASSERT_TRUE(posted) << httplib::to_string(posted.error());
    EXPECT_EQ(posted->status, 413);  // the default body cap is 64 KiB
    auto got = client.Get("/echo");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "got ");
  }
}

}  // namespace
}  // namespace quellith::httpserver

namespace quellith::httpserver {
namespace {

// A handler that waits long can learn that its caller hung up: peer_gone
// stays false while the caller waits, and turns true once it has closed.
TEST(ServerTest, AWaitingHandlerSeesItsCallerHangUp) {
  std::atomic<bool> waiting{false}, saw_gone{false}, gone_at_start{true};
  Routes routes;
  routes.Handle("GET", "/wait", [&](const Request& request, Response& response) {
    gone_at_start = request.peer_gone && request.peer_gone();
    waiting = true;
    for (int i = 0; i < 500 && !saw_gone; ++i) {
      saw_gone = request.peer_gone();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    response.Set(200, "done", "text/plain");
  });
  auto server = Server::Start(std::move(routes), "127.0.0.1:0", "test-gone");
  ASSERT_TRUE(server) << server.error();
  {
    testing::RawConnection connection((*server)->port());
    ASSERT_TRUE(connection.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (int i = 0; i < 300 && !waiting; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(saw_gone) << "the caller still waits";
  }
  for (int i = 0; i < 300 && !saw_gone; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(gone_at_start);
  EXPECT_TRUE(saw_gone);
}

}  // namespace
}  // namespace quellith::httpserver

namespace quellith::httpserver {
namespace {

// The name of the calling thread (the listener names its I/O threads
// "quick-http" and its workers "quick-http-w").
std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A route whose quick try does what the query's "try" says, and whose
// handler on a worker answers "worker".
std::unique_ptr<Server> QuickListener() {
  Routes routes;
  routes.Handle(
      "GET", "/quick",
      [](const Request&, Response& response) { response.Set(200, "worker", "text/plain"); }, {},
      [](const Request& request, Response& response) {
        const std::string mode = request.Query("try").value_or("");
        response.Set(200, "quick on " + ThreadName(), "text/plain");
        if (mode == "decline") return false;
        if (mode == "throw") throw std::runtime_error("quick try broke");
        if (mode == "wait" && nowait::MayWait()) response.Set(200, "waited", "text/plain");
        return true;
      });
  routes.Handle(
      "POST", "/quick",
      [](const Request& request, Response& response) {
        response.Set(200, "worker got " + request.body, "text/plain");
      },
      {},
      [](const Request&, Response& response) {
        response.Set(200, "quick", "text/plain");
        return true;
      });
  auto started = Server::Start(std::move(routes), "127.0.0.1:0", "quick-http");
  return started ? std::move(*started) : nullptr;
}

TEST(ServerTest, AQuickTryAnswersOnTheIoThreadOrLeavesTheRequestToAWorker) {
  auto server = QuickListener();
  ASSERT_TRUE(server);
  RawConnection connection(server->port());
  // Pipelined on one connection: the answers keep the requests' order
  // whichever thread gives them.
  ASSERT_TRUE(
      connection.Send("GET /quick?try=answer HTTP/1.1\r\nHost: x\r\n\r\n"
                      "GET /quick?try=decline HTTP/1.1\r\nHost: x\r\n\r\n"
                      "GET /quick?try=throw HTTP/1.1\r\nHost: x\r\n\r\n"
                      "GET /quick?try=wait HTTP/1.1\r\nHost: x\r\n\r\n"
                      "POST /quick HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody"
                      "GET /quick?try=answer HTTP/1.1\r\nHost: x\r\n\r\n"));
  const struct {
    const char* request;
    const char* body;
  } cases[] = {
      {"answered", "quick on quick-http"},
      {"declined: its response is dropped", "worker"},
      {"threw", "worker"},
      {"wanted to wait: refused, then done on a worker", "worker"},
      {"has a body: never tried", "worker got body"},
      {"answered again after the others", "quick on quick-http"},
  };
  for (const auto& c : cases) {
    const std::string reply = connection.ReadResponse(5s);
    EXPECT_EQ(StatusOf(reply), 200) << c.request;
    EXPECT_EQ(BodyOf(reply), c.body) << c.request;
  }
}

}  // namespace
}  // namespace quellith::httpserver
