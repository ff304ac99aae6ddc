#include "util/restful/client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "util/restful/envelope.h"
#include "util/restful/testing/envelope_writer.h"
#include "util/restful/testing/server_thread.h"

namespace quellith::restful {
namespace {

using testing::ResponseError;
using testing::ResponseOk;
using testing::ServerThread;

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A loopback server answering with fixed envelopes and remembering what the
// last request carried.
class EnvelopeServer {
 public:
  EnvelopeServer() {
    auto server = std::make_unique<httplib::Server>();
    server->Get("/ok", [this](const httplib::Request& request, httplib::Response& response) {
      Remember(request);
      ResponseOk(response, v1::RawJson{R"({"n":1})"});
    });
    server->Get("/null", [](const httplib::Request&, httplib::Response& response) {
      ResponseOk(response, v1::RawJson{});
    });
    server->Get("/fail", [](const httplib::Request&, httplib::Response& response) {
      ResponseError(response, "x", "", -2);
    });
    server->Get("/status500", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      ResponseError(response, "x");
      response.status = 500;
    });
    server->Get("/notjson", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("hello", "text/plain");
    });
    server->Post("/post", [this](const httplib::Request& request, httplib::Response& response) {
      Remember(request);
      ResponseOk(response, v1::RawJson{R"("stored")"});
    });
    server->Post("/post-fail", [](const httplib::Request&, httplib::Response& response) {
      ResponseError(response, "nope");
    });
    server->Post("/post-500-ok", [](const httplib::Request&, httplib::Response& response) {
      ResponseOk(response, v1::RawJson{});
      response.status = 500;
    });
    // Everything else: httplib's plain 404 page.
    auto started = ServerThread::Start(std::move(server), "127.0.0.1:0", "test-envelope");
    EXPECT_TRUE(started.has_value()) << started.error();
    thread_ = std::move(*started);
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(thread_->port()) + std::string(path);
  }

  httplib::Request Last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void Remember(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    last_ = request;
  }

  std::mutex mutex_;
  httplib::Request last_;
  std::unique_ptr<ServerThread> thread_;
};

// A loopback TCP listener that never answers: it either closes every
// connection at once or keeps it open and silent.
class MuteListener {
 public:
  enum Mode { kCloseAtOnce, kSilent };
  explicit MuteListener(Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        if (mode_ == kCloseAtOnce) {
          close(client);
        } else {
          held_.push_back(client);
        }
      }
    });
  }
  ~MuteListener() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int client : held_) close(client);
  }
  int port() const { return port_; }

 private:
  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> held_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(HttpHandlerGet, ReturnsTheDataOfASuccessEnvelope) {
  EnvelopeServer server;
  const HttpHandler http;
  auto data = http.Get(server.Url("/ok?ip=10.0.0.5"), "tok-123");
  ASSERT_TRUE(data.has_value()) << data.error();
  EXPECT_EQ(data->text, R"({"n":1})");
  const httplib::Request seen = server.Last();
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_param_value("ip"), "10.0.0.5");

  auto without_token = http.Get(server.Url("/ok"), "");
  ASSERT_TRUE(without_token.has_value());
  EXPECT_FALSE(server.Last().has_header("Authorization"));

  auto null_data = http.Get(server.Url("/null"), "");
  ASSERT_TRUE(null_data.has_value()) << null_data.error();
  EXPECT_TRUE(null_data->empty());
}

TEST(HttpHandlerGet, FailsOnEveryKindOfBadReply) {
  EnvelopeServer server;
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"/fail", "get data from http failed, parse response error x."},
      {"/status500", "http get request fail, resp.StatusCode=500"},
      {"/missing", "http get request fail, resp.StatusCode=404"},
      {"/notjson", "json: "},
      {"/notjson", "get data from http failed, the reply of http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto data = DefaultHttp().Get(server.Url(c.path), "");
    ASSERT_FALSE(data.has_value());
    EXPECT_THAT(data.error(), HasSubstr(c.want));
  }
}

TEST(HttpHandlerPost, SendsJsonAndJudgesTheEnvelopeWhateverTheStatus) {
  EnvelopeServer server;
  const HttpHandler http;
  const std::map<std::string, std::string> body{{"z", "1"}, {"a", "<2>"}};
  auto posted = http.Post(server.Url("/post?sync=true"), "t", JsonBody(body));
  ASSERT_TRUE(posted.has_value()) << posted.error();
  const httplib::Request seen = server.Last();
  EXPECT_EQ(seen.body, R"({"a":"\u003c2\u003e","z":"1"})");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer t");

  ASSERT_TRUE(http.Post(server.Url("/post"), "", Body{"plain text"}).has_value());
  EXPECT_EQ(server.Last().body, "plain text");
  ASSERT_TRUE(http.Post(server.Url("/post"), "", std::nullopt).has_value());
  EXPECT_EQ(server.Last().body, "");

  EXPECT_TRUE(http.Post(server.Url("/post-500-ok"), "", std::nullopt).has_value());
  auto failed = http.Post(server.Url("/post-fail"), "", std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "get data from http failed, parse response error nope.");
  // A plain-text 404 page is not an envelope.
  auto not_found = http.Post(server.Url("/nowhere"), "", std::nullopt);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_THAT(not_found.error(), HasSubstr("json: "));
}

TEST(HttpHandler, NoReplyIsAnErrorThatHidesTheQuery) {
  MuteListener closing(MuteListener::kCloseAtOnce);
  const std::string query = "?user-name=admin&password=hunter2";
  struct Case {
    std::string base;
    ::testing::Matcher<const std::string&> want;
  };
  // A peer that closes at once may do so before or after the request is
  // written: either way the call is an error.
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(ClosedPort()),
       HasSubstr("connection refused or unreachable")},
      {"http://127.0.0.1:" + std::to_string(closing.port()),
       AnyOf(HasSubstr("no reply"), HasSubstr("request could not be sent"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string url = c.base + "/duzed-quellith/api/oauth/tokens" + query;
    auto got = DefaultHttp().Get(url, "");
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error(), HasSubstr("Get \"" + c.base + "/duzed-quellith/api/oauth/tokens\""));
    EXPECT_THAT(got.error(), c.want);
    EXPECT_THAT(got.error(), Not(HasSubstr("hunter2")));

    auto posted = DefaultHttp().Post(url, "", Body{"{}"});
    ASSERT_FALSE(posted.has_value());
    EXPECT_THAT(posted.error(), HasSubstr("Post \"" + c.base));
    EXPECT_THAT(posted.error(), Not(HasSubstr("hunter2")));
  }
  auto bad_url = DefaultHttp().Get("10.0.0.1/x?password=hunter2", "");
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_THAT(bad_url.error(), Not(HasSubstr("hunter2")));
}

TEST(RoundTrip, ASilentServerTimesOut) {
  MuteListener silent(MuteListener::kSilent);
  auto reply = RoundTrip("GET", "http://127.0.0.1:" + std::to_string(silent.port()) + "/x?k=secret",
                         {}, std::nullopt, {std::chrono::milliseconds(200)});
  ASSERT_FALSE(reply.has_value());
  EXPECT_THAT(reply.error(), HasSubstr("call timed out after 200ms"));
  EXPECT_THAT(reply.error(), Not(HasSubstr("secret")));
}

TEST(HttpHandler, CallsLeaveFromTheSourceAddress) {
  EnvelopeServer server;
  struct Case {
    std::string source, want_peer;
  };
  // The server listens on 127.0.0.1; every 127.0.0.0/8 address is this
  // machine's, so each can be the source.
  const Case cases[] = {{"", "127.0.0.1"}, {"127.0.0.7", "127.0.0.7"}, {"127.0.0.9", "127.0.0.9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(HttpHandler(c.source).Post(server.Url("/post"), "", Body{"{}"}).has_value());
    EXPECT_EQ(server.Last().remote_addr, c.want_peer);
    ASSERT_TRUE(HttpHandler(c.source).Get(server.Url("/ok"), "").has_value());
    EXPECT_EQ(server.Last().remote_addr, c.want_peer);
  }
  // An address this machine does not hold cannot be bound: no request goes.
  auto foreign =
      HttpHandler("192.0.2.1").Post(server.Url("/post?password=hunter2"), "", Body{"{}"});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_THAT(foreign.error(), HasSubstr("the local source address could not be bound"));
  EXPECT_THAT(foreign.error(), Not(HasSubstr("hunter2")));
}

TEST(ParseResponse, ReadsEnvelopes) {
  EXPECT_EQ(parseResponse(R"({"code":0,"data":"x"})")->text, R"("x")");
  EXPECT_EQ(parseResponse(R"({"code":-2,"message":"x","data":null})").error(),
            "get data from http failed, parse response error x.");
  EXPECT_FALSE(parseResponse("").has_value());
  EXPECT_FALSE(parseResponse("404 page not found").has_value());
  // A message that ends its sentence gets no second period.
  EXPECT_EQ(parseResponse(R"({"code":-1,"message":"not found from database."})").error(),
            "get data from http failed, parse response error not found from database.");
  // Given the URL, a reply that is no envelope names it, without its query.
  auto page = parseResponse("<html>", "http://10.0.0.7:10200/api/x?password=hunter2");
  ASSERT_FALSE(page.has_value());
  EXPECT_THAT(page.error(), StartsWith("get data from http failed, the reply of "
                                       "http://10.0.0.7:10200/api/x is not a JSON envelope, "));
  EXPECT_THAT(page.error(), Not(HasSubstr("hunter2")));
}

// A peer's refusal of a record that exists already is known by its kind, so
// that no caller reads the message for it.
TEST(ParseResponse, APeersExistsRefusalHasItsKind) {
  struct Case {
    std::string message;
    ErrorKind kind;
  };
  for (const Case& c : std::vector<Case>{
           {"jobs already exist, not need to create again.", ErrorKind::kExists},
           {"user already exist, not need to create again.", ErrorKind::kExists},
           {"jobs already exist", ErrorKind::kFailed},
           {"not found from database.", ErrorKind::kFailed},
       }) {
    auto refused = parseResponse(R"({"code":-1,"message":")" + c.message + R"("})");
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.message;
  }
}

// A token check's refusal of the call's bearer token is known by its kind,
// so that a program drops a kept token whichever step was refused; a
// message that only quotes such a refusal (a member passing on what the
// leader answered it) or refuses a password is no refusal of the token.
TEST(ParseResponse, ATokenChecksRefusalHasItsKind) {
  struct Case {
    std::string message;
    ErrorKind kind;
  };
  for (const Case& c : std::vector<Case>{
           {"Token interceptor: parse token error, token is expired.", ErrorKind::kTokenRefused},
           {"Token interceptor: not found match secret key for this token in database",
            ErrorKind::kTokenRefused},
           {"Access4User interceptor: validate token failed, signature is invalid.",
            ErrorKind::kTokenRefused},
           {"Access4User interceptor: validate user's certification failed, password is wrong.",
            ErrorKind::kFailed},
           {"Access4Admin interceptor: bob cannot access this resources, only admin allow to use "
            "this api.",
            ErrorKind::kFailed},
           {"forward to leader failed, get data from http failed, parse response error Token "
            "interceptor: token is expired.",
            ErrorKind::kFailed},
           {"", ErrorKind::kFailed},
       }) {
    auto refused = parseResponse(R"({"code":-1,"message":")" + c.message + R"("})");
    ASSERT_FALSE(refused.has_value()) << c.message;
    EXPECT_EQ(refused.error().kind(), c.kind) << c.message;
  }
}

}  // namespace
}  // namespace quellith::restful
