#include "pkg/manager/collection/model/model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test/modelserver/model_server_double.h"

namespace quellith::model {
namespace {

using quellith::testing::ModelServerDouble;
using quellith::testing::ModelServerReply;

constexpr char kHost[] = "127.0.0.2";

std::string IndexUrl(int port) {
  return "http://" + std::string(kHost) + ":" + std::to_string(port) + "/v2/repository/index";
}

// A port of kHost that nothing listens on: one a double held a moment ago.
int FreedPort() {
  auto server = ModelServerDouble::Start(std::string(kHost) + ":0");
  return server ? (*server)->port() : 0;
}

TEST(CollectModelInfo, ReadsWhateverTheModelServerAnswersWithinItsBounds) {
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  struct Case {
    std::string name;
    std::optional<ModelServerReply> reply;  // none: nothing listens
    std::vector<Model> models;              // when no error is expected
    std::string error;                      // "<url>" stands for the index URL
    bool error_is_prefix = false;           // the codec's own cause follows
  };
  const Case cases[] = {
      {"not listening", std::nullopt, {}, "Post \"<url>\": connection refused or unreachable"},
      {"slower than the call's deadline",
       ModelServerReply{.delay = std::chrono::seconds(5)},
       {},
       "Post \"<url>\": call timed out after 3s"},
      {"an endless body",
       ModelServerReply{.body = "[", .endless = true},
       {},
       "Post \"<url>\": reply body larger than 4194304 bytes refused"},
      {"an HTML error page",
       ModelServerReply{.status = 502, .body = html, .content_type = "text/html"},
       {},
       "parse models error, ",
       true},
      {"an object, not a list",
       ModelServerReply{.body = R"({"error":"no index"})"},
       {},
       "parse models error, ",
       true},
      {"an empty list", ModelServerReply{.body = "[]"}, {}, ""},
      {"null", ModelServerReply{.body = "null"}, {}, ""},
      {"ready and not-ready entries in the reply's order",
       ModelServerReply{.body = R"([{"name":"resnet","version":"2","state":"READY"},)"
                                R"({"name":"bert","version":"1","state":"UNAVAILABLE"},)"
                                R"({"name":"gpt","state":"ready"}])"},
       {{"resnet", "2", "READY"}, {"bert", "1", "UNAVAILABLE"}, {"gpt", "", "ready"}},
       ""},
      {"keys in other cases and extra keys",
       ModelServerReply{.body = R"([{"NAME":"yolo","Version":"7","sTaTe":"READY",)"
                                R"("reason":"","stats":{"calls":[1,2]}}])"},
       {{"yolo", "7", "READY"}},
       ""},
      {"a valid list with an error status",
       ModelServerReply{.status = 500, .body = R"([{"name":"m","state":"LOADING"}])"},
       {{"m", "", "LOADING"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ModelServerDouble> server;
    int port = 0;
    if (c.reply) {
      auto started = ModelServerDouble::Start(std::string(kHost) + ":0", *c.reply);
      ASSERT_TRUE(started) << started.error();
      server = std::move(*started);
      port = server->port();
    } else {
      port = FreedPort();
      ASSERT_NE(port, 0);
    }

    auto models = CollectModelInfo(kHost, port);

    if (c.error.empty()) {
      ASSERT_TRUE(models) << models.error();
      EXPECT_EQ(*models, c.models);
    } else {
      ASSERT_FALSE(models);
      std::string expected = c.error;
      if (auto at = expected.find("<url>"); at != std::string::npos) {
        expected.replace(at, 5, IndexUrl(port));
      }
      if (c.error_is_prefix) {
        EXPECT_TRUE(models.error().starts_with(expected)) << models.error();
        EXPECT_GT(models.error().size(), expected.size());
      } else {
        EXPECT_EQ(models.error(), expected);
      }
    }
    if (server) {
      // One POST of the index, with no body and no header of the caller's own.
      const auto requests = server->Requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, "POST");
      EXPECT_EQ(requests[0].path, "/v2/repository/index");
      EXPECT_EQ(requests[0].body, "");
      EXPECT_EQ(requests[0].headers.count("Content-Type"), 0u);
      EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
    }
  }
}

TEST(Model, OnlyTheExactStateReadyIsReady) {
  EXPECT_TRUE((Model{.Name = "m", .State = "READY"}).Ready());
  for (const char* state : {"ready", "Ready", "READY ", "", "UNAVAILABLE"}) {
    EXPECT_FALSE((Model{.Name = "m", .State = state}).Ready()) << state;
  }
}

}  // namespace
}  // namespace quellith::model
