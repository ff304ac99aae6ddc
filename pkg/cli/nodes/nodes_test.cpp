// nodes labels and nodes taints against a loopback server that records
// requests: the one action each command line sends, or the failure with
// nothing sent.
#include "pkg/cli/nodes/nodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::cli::nodes {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::RecordingServer;
using homeconfig::testing::TempDir;
using homeconfig::testing::WriteFile;

constexpr const char* kCreate = "/duzed-quellith/api/resources/actions/create";
constexpr const char* kValidate = "/duzed-quellith/api/oauth/tokens/validate";

class LabelsAndTaints : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    config_ = (dir_.path() / "config").string();
    WriteFile(config_,
              "server: 127.0.0.1\nport: " + std::to_string(server_.port()) + "\ntoken: tok\n");
    env_.out = &out_;
  }

  TempDir dir_;
  RecordingServer server_;
  std::string config_;
  std::ostringstream out_;
  Environment env_;
};

TEST_F(LabelsAndTaints, CommandLinesToTheActionSent) {
  struct Case {
    std::string leaf;
    std::string ip;
    actions::LabelActionOptions verbs;
    std::string body;   // the action list sent; empty: nothing is sent
    std::string error;  // when nothing is sent
  };
  const std::string labels = R"(","kind":"node","name":"10.0.0.7","fieldPath":"metadata.labels")";
  const std::string taints = R"(","kind":"node","name":"10.0.0.7","fieldPath":"metadata.taints")";
  const Case cases[] = {
      {"labels",
       "10.0.0.7",
       {.add = {"zone=east", "rack=r1"}},
       R"([{"action":"add)" + labels + R"(,"content":{"rack":"r1","zone":"east"}}])"},
      {"taints", "10.0.0.7", {.remove = {"all"}}, R"([{"action":"delete)" + taints + "}]"},
      {"taints", "10.0.0.7", {.remove = {"all=null"}}, R"([{"action":"delete)" + taints + "}]"},
      // all removes every key, also when named with others.
      {"labels", "10.0.0.7", {.remove = {"gpu", "all"}}, R"([{"action":"delete)" + labels + "}]"},
      {"labels",
       "10.0.0.7",
       {.remove = {"zone", "rack=r1"}},
       R"([{"action":"delete)" + labels + R"(,"content":["zone","rack"]}])"},
      {"labels",
       "10.0.0.7",
       {.add = {"x=1"}, .remove = {"y"}},
       R"([{"action":"add)" + labels + R"(,"content":{"x":"1"}}])"},
      {"labels",
       "10.0.0.7",
       {.set = {"zone="}},
       R"([{"action":"set)" + labels + R"(,"content":{"zone":""}}])"},
      {"taints",
       "10.0.0.7",
       {.merge = {"a=1", "a=2"}},
       R"([{"action":"merge)" + taints + R"(,"content":{"a":"2"}}])"},
      // For add, all is an ordinary key.
      {"labels",
       "10.0.0.7",
       {.add = {"all=x"}},
       R"([{"action":"add)" + labels + R"(,"content":{"all":"x"}}])"},
      {"labels",
       "10.0.0.7",
       {.add = {"zone"}},
       "",
       "exec node labels cli command failed, set or add node's labels, labels format must input "
       "\"key1=val1,key2=val2\". "},
      {"taints",
       "10.0.0.7",
       {.add = {"a=b=c"}},
       "",
       "exec node taints cli command failed, please check input labels format, your can use "
       "--help for help."},
      {"labels",
       "10.0.0.7",
       {},
       "",
       "exec node labels cli command failed, please input params info, your can use --help too."},
      {"labels", "", {}, "", "exec node labels cli command failed, please input node --ip params."},
      {"taints",
       "node-7",
       {.add = {"a=b"}},
       "",
       "exec node taints cli command failed, validate ip=node-7 format error."},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    out_.str("");
    // A refused check must come before the configuration is read.
    const std::string config = c.body.empty() ? (dir_.path() / "missing").string() : config_;
    auto ran =
        LabelsTaintsActionForNode({.config = config, .ip = c.ip, .verbs = c.verbs}, c.leaf, env_);
    const auto sent = server_.Requests();
    if (c.body.empty()) {
      ASSERT_FALSE(ran) << c.error;
      EXPECT_EQ(ran.error(), c.error);
      EXPECT_TRUE(sent.empty()) << c.error;
      EXPECT_EQ(out_.str(), "") << c.error;
      continue;
    }
    ASSERT_TRUE(ran) << c.body << ": " << ran.error();
    ASSERT_EQ(sent.size(), 2u) << c.body;
    EXPECT_EQ(sent[0].path, kValidate);
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].path, kCreate);
    EXPECT_EQ(sent[1].authorization, "Bearer tok");
    EXPECT_EQ(sent[1].body, c.body);
    EXPECT_EQ(out_.str(), "exec node " + c.leaf + " cli command success.\n");
  }
}

TEST_F(LabelsAndTaints, RefusalsCarryTheCommandText) {
  server_.Reply(kCreate, 400, ErrorEnvelope(-1, "node 10.0.0.7 is not in the networking"));
  auto refused = LabelsTaintsActionForNode(
      {.config = config_, .ip = "10.0.0.7", .verbs = {.add = {"a=b"}}}, "taints", env_);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("exec node taints cli command failed, "));
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("node 10.0.0.7 is not in the networking"));

  const std::string bad = (dir_.path() / "bad").string();
  WriteFile(bad, "server: 127.0.0.1\n");  // no token
  auto unconfigured = LabelsTaintsActionForNode(
      {.config = bad, .ip = "::1", .verbs = {.remove = {"a"}}}, "labels", env_);
  ASSERT_FALSE(unconfigured);
  EXPECT_THAT(unconfigured.error(),
              ::testing::StartsWith("exec node labels cli command failed, check share-quellith "
                                    "home config failed, "));
}

}  // namespace
}  // namespace quellith::cli::nodes
