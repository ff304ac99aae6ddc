// The networking commands against a loopback server that records requests,
// and list against stub heartbeat listeners on loopback addresses of their
// own.
#include "pkg/cli/networking/networking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <regex>
#include <sstream>

#include "pkg/api/v1/json.h"
#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/clientset/testing/recording_server.h"
#include "util/common/heartbeat.h"

namespace quellith::cli::networking {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using homeconfig::testing::TempDir;
using homeconfig::testing::WriteFile;

constexpr const char* kBase = "/duzed-quellith/api/networking";
constexpr const char* kValidate = "/duzed-quellith/api/oauth/tokens/validate";

class NetworkingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    config_ = Config("config", "tok");
    env_.out = &out_;
    env_.now = *v1::Time::ParseRFC3339("2026-12-16T12:00:00Z");
  }
  std::string Config(const std::string& name, const std::string& token) {
    const std::string path = (dir_.path() / name).string();
    WriteFile(path, "server: 127.0.0.1\nport: " + std::to_string(server_.port()) +
                        "\ntoken: " + token + "\n");
    return path;
  }
  // The requests after the token check.
  std::vector<RecordedRequest> Sent() {
    auto requests = server_.Requests();
    if (requests.empty() || requests[0].path != kValidate) return requests;
    requests.erase(requests.begin());
    return requests;
  }
  void Reset() {
    server_.ClearRequests();
    out_.str("");
  }

  TempDir dir_;
  RecordingServer server_;
  std::string config_;
  std::ostringstream out_;
  Environment env_;
};

// ---- list

// Heartbeat listeners for the kinds that are up on one loopback address, all
// on the ports of `ports`; the other kinds' ports stay closed there.
class StubMember {
 public:
  StubMember(const std::string& ip, const healthz::HeartbeatPorts& ports,
             const std::vector<std::string>& up) {
    for (const auto& kind : up) {
      auto listener = util::StartHeartbeatServer(ip + ":" + std::to_string(*ports.For(kind)));
      EXPECT_TRUE(listener) << ip << " " << kind << ": " << listener.error();
      if (listener) listeners_.push_back(std::move(*listener));
    }
  }

 private:
  std::vector<std::unique_ptr<httpserver::Server>> listeners_;
};

// Four distinct free ports, taken on an address of their own and closed
// again. The probes stay open until all four are read: a port closed before
// the next bind could be given again.
healthz::HeartbeatPorts FreePorts() {
  std::vector<std::unique_ptr<RecordingServer>> probes;
  for (int i = 0; i < 4; ++i) {
    probes.push_back(std::make_unique<RecordingServer>("127.0.0.60"));
    EXPECT_TRUE(probes.back()->ok());
  }
  auto port = [&](int i) { return probes[i]->ok() ? probes[i]->port() : 1; };
  return {port(0), port(1), port(2), port(3)};
}

std::string MembersReply(const std::vector<std::string>& rows) {
  std::string list;
  for (const auto& row : rows) list += (list.empty() ? "" : ",") + row;
  return OkEnvelope(
      v1::ToJson(R"({"numbers":)" + std::to_string(rows.size()) + R"(,"list":[)" + list + "]}"));
}

std::string Member(const std::string& ip, const std::string& type, std::optional<int> order) {
  std::string row = R"({"id":1,"ip":")" + ip + R"(","node_type":")" + type + R"(")";
  if (order) row += R"(,"relative_order":)" + std::to_string(*order);
  return row + R"(,"CreatedAt":"2026-12-16T11:00:00Z"})";
}

// The names of every "a/b/c/d unhealthz" written in sorted order, as the
// probes finish in any order.
std::string SortedReasons(const std::string& table) {
  static const std::regex reason("([a-z]+(?:/[a-z]+)*) unhealthz");
  std::string out;
  auto last = table.cbegin();
  for (std::sregex_iterator it(table.begin(), table.end(), reason), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    std::vector<std::string> names;
    std::stringstream parts((*it)[1].str());
    for (std::string name; std::getline(parts, name, '/');) names.push_back(name);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : "/") + name;
    out += joined + " unhealthz";
    last = (*it)[0].second;
  }
  out.append(last, table.cend());
  return out;
}

TEST_F(NetworkingCommands, ListProbesEveryMember) {
  env_.heartbeat = FreePorts();
  const std::vector<std::string> all = {"apiserver", "networking", "scheduler", "agent"};
  StubMember ready("127.0.0.61", env_.heartbeat, all);
  StubMember one_silent("127.0.0.62", env_.heartbeat, {"apiserver", "networking", "scheduler"});
  StubMember end_side("127.0.0.64", env_.heartbeat, all);
  server_.Reply(std::string(kBase) + "/nodes", 200,
                MembersReply({
                    Member("127.0.0.65", "server", std::nullopt),
                    Member("127.0.0.63", "server", 2),  // nothing listens there
                    Member("127.0.0.61", "server", 0),
                    Member("127.0.0.62", "server", 0),
                    Member("127.0.0.64", "end-side", 0),
                }));
  auto listed = ListNetworking({.config = config_, .output = "wide"}, env_);
  ASSERT_TRUE(listed) << listed.error();
  // The Reason column is as wide as its widest cell plus three blanks.
  const std::string all_silent = "agent/apiserver/networking/scheduler unhealthz";
  auto reason = [&](const std::string& text) {
    return text + std::string(all_silent.size() + 3 - text.size(), ' ');
  };
  EXPECT_EQ(
      SortedReasons(out_.str()),
      "IP           NodeType   isLeader   Status    Ready   " + reason("Reason") + "AGE\n" +
          "127.0.0.61   server     yes        Ready     4/4     " + reason("") + "1h\n" +
          "127.0.0.62   server     notReady   Running   3/4     " + reason("agent unhealthz") +
          "1h\n" + "127.0.0.64   end-side              Ready     4/4     " + reason("") + "1h\n" +
          "127.0.0.63   server                Failed    0/4     " + reason(all_silent) + "1h\n" +
          "127.0.0.65   server                Failed    0/4     " + reason(all_silent) + "1h\n");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(sent[0].authorization, "Bearer tok");

  Reset();
  auto narrow = ListNetworking({.config = config_}, env_);
  ASSERT_TRUE(narrow) << narrow.error();
  EXPECT_THAT(out_.str(),
              ::testing::StartsWith("IP           NodeType   isLeader   Status    Ready   AGE\n"
                                    "127.0.0.61   server     yes        Ready     4/4     1h\n"));
}

TEST_F(NetworkingCommands, ListSortsByRelativeOrderWhateverFinishesFirst) {
  env_.heartbeat = FreePorts();
  const std::vector<std::string> all = {"apiserver", "networking", "scheduler", "agent"};
  // Every fifth member answers at once; the others take their retries, so
  // rows arrive out of order.
  std::vector<std::unique_ptr<StubMember>> stubs;
  std::vector<std::string> rows;
  std::string expected;
  for (int i = 0; i < 25; ++i) {
    const std::string ip = "127.0.0." + std::to_string(100 + i);
    if (i % 5 == 0) stubs.push_back(std::make_unique<StubMember>(ip, env_.heartbeat, all));
    rows.push_back(Member(ip, "end-side", 24 - i));
  }
  for (int i = 24; i >= 0; --i) {
    expected += "127.0.0." + std::to_string(100 + i) +
                (i % 5 == 0 ? "   end-side              Ready    4/4     1h\n"
                            : "   end-side              Failed   0/4     1h\n");
  }
  server_.Reply(std::string(kBase) + "/nodes", 200, MembersReply(rows));
  auto listed = ListNetworking({.config = config_}, env_);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(out_.str(), "IP            NodeType   isLeader   Status   Ready   AGE\n" + expected);
}

TEST_F(NetworkingCommands, ListWithoutMembersOrWithAFailedRequest) {
  server_.Reply(std::string(kBase) + "/nodes", 200, OkEnvelope("null"));
  auto empty = ListNetworking({.config = config_}, env_);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(out_.str(), "No resources found\n");

  Reset();
  server_.Reply(std::string(kBase) + "/nodes", 500, ErrorEnvelope(-1, "db down"));
  auto failed = ListNetworking({.config = config_}, env_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), ::testing::StartsWith("get networking nodes info failed, "));
  EXPECT_EQ(out_.str(), "");
}

// ---- add and delete

TEST_F(NetworkingCommands, AddAndDeleteRequests) {
  const std::string other = Config("other", "tok2");
  struct Case {
    std::string name;
    std::function<Outcome(Environment&)> run;
    std::string path;
    std::string query;
    std::string body;
    std::string token;
    std::string printed;
  };
  const std::string one = R"([{"ip":"10.0.0.9","node_type":""}])";
  const Case cases[] = {
      {"add one node",
       [&](auto& env) { return AddNodes({.config = config_, .node_ip = "10.0.0.9"}, env); },
       "/nodes/add", "", one, "tok", "Add node=10.0.0.9 to networking success by cli command.\n"},
      {"add with node-num 1",
       [&](auto& env) {
         return AddNodes(
             {.config = config_, .node_ip = "10.0.0.9", .node_type = "server", .node_num = 1}, env);
       },
       "/nodes/add", "", R"([{"ip":"10.0.0.9","node_type":"server"}])", "tok",
       "Add node=10.0.0.9 to networking success by cli command.\n"},
      {"add a run",
       [&](auto& env) {
         return AddNodes({.config = config_,
                          .node_ip = "10.0.0.9",
                          .subnet_mask = "255.255.255.0&x#y",
                          .node_num = 5},
                         env);
       },
       "/nodes/add-continuous-nodes",
       "node-ip=10.0.0.9&node-num=5&node-type=&subnet-mask=255.255.255.0%26x%23y", "", "tok",
       "Add continuous nodes to networking success by cli command.\n"},
      {"delete one node with its own config",
       [&](auto& env) { return DeleteNodes({.config = other, .node_ip = "10.0.0.9"}, env); },
       "/nodes/delete", "", one, "tok2",
       "delete node=10.0.0.9 from networking success by cli command.\n"},
      {"delete a run",
       [&](auto& env) {
         return DeleteNodes(
             {.config = other, .node_ip = "10.0.0.9", .node_type = "end-side", .node_num = 5}, env);
       },
       "/nodes/delete-continuous-nodes",
       "node-ip=10.0.0.9&node-num=5&node-type=end-side&subnet-mask=", "", "tok2",
       "delete continuous nodes from networking success by cli command.\n"},
  };
  for (const auto& c : cases) {
    Reset();
    auto ran = c.run(env_);
    ASSERT_TRUE(ran) << c.name << ": " << ran.error();
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[0].query, "token=" + c.token) << c.name;
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, kBase + c.path) << c.name;
    EXPECT_EQ(requests[1].query, c.query) << c.name;
    EXPECT_EQ(requests[1].body, c.body) << c.name;
    EXPECT_EQ(requests[1].authorization, "Bearer " + c.token) << c.name;
    EXPECT_EQ(out_.str(), c.printed) << c.name;
  }
}

TEST_F(NetworkingCommands, AddAndDeleteFailures) {
  const std::string missing = (dir_.path() / "missing").string();
  struct Case {
    std::string name;
    std::function<Outcome()> run;
    std::string error;  // whole, or the start when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      // Refused before the configuration is read.
      {"add without ip", [&] { return AddNodes({.config = missing}, env_); },
       "exec add node command failed, please input params --node-ip or --help."},
      {"delete without ip", [&] { return DeleteNodes({.config = missing}, env_); },
       "exec delete node command failed, please input params --node-ip or --help."},
      {"add of type edge",
       [&] {
         return AddNodes({.config = missing, .node_ip = "10.0.0.9", .node_type = "edge"}, env_);
       },
       "exec add node command failed, your input --node-type=edge error, node type must in "
       "[\"server\", \"end-side\"], please check."},
      {"delete of a host name",
       [&] { return DeleteNodes({.config = missing, .node_ip = "node-9"}, env_); },
       "exec delete node command failed, node-9 is invalid ip address."},
  };
  for (const auto& c : cases) {
    Reset();
    auto ran = c.run();
    ASSERT_FALSE(ran) << c.name;
    EXPECT_EQ(ran.error(), c.error) << c.name;
    EXPECT_EQ(out_.str(), "") << c.name;
    EXPECT_TRUE(server_.Requests().empty()) << c.name;
  }

  // Refusals of the server: add wraps both with a final full stop, delete
  // returns the one-node refusal unchanged and wraps the run's without one.
  server_.ReplyToAll(403, ErrorEnvelope(-1, "admin only"));
  server_.Reply(kValidate, 200, OkEnvelope("null"));
  auto one_add = AddNodes({.config = config_, .node_ip = "10.0.0.9"}, env_);
  auto run_add = AddNodes({.config = config_, .node_ip = "10.0.0.9", .node_num = 3}, env_);
  auto one_delete = DeleteNodes({.config = config_, .node_ip = "10.0.0.9"}, env_);
  auto run_delete = DeleteNodes({.config = config_, .node_ip = "10.0.0.9", .node_num = 3}, env_);
  ASSERT_FALSE(one_add);
  ASSERT_FALSE(run_add);
  ASSERT_FALSE(one_delete);
  ASSERT_FALSE(run_delete);
  // The client's error text ends in its own full stop.
  const std::string refusal = "get data from http failed, parse response error admin only.";
  EXPECT_EQ(one_add.error(), "exec add node command failed, " + refusal + ".");
  EXPECT_EQ(run_add.error(), "exec add node command failed, " + refusal + ".");
  EXPECT_EQ(one_delete.error(), refusal);
  EXPECT_EQ(run_delete.error(), "exec delete node command failed, " + refusal);
  EXPECT_EQ(out_.str(), "");
}

// The server answers a membership change only after probing the named node,
// which for a silent node takes longer than the shared 3 s of other calls:
// every membership command waits for that answer, and stops waiting at its
// own limit.
TEST_F(NetworkingCommands, MembershipChangesWaitLongerThanTheServersProbe) {
  const auto dir = dir_.path() / "apply";
  std::filesystem::create_directories(dir);
  WriteFile(dir / "a.yaml",
            "networking:\n  addNodes:\n  - ip: 10.0.0.1\n  deleteNodes:\n  - ip: 10.0.0.2\n");
  for (const char* path : {"/nodes/add", "/nodes/add-continuous-nodes", "/nodes/delete",
                           "/nodes/delete-continuous-nodes"}) {
    server_.ReplyAfter(kBase + std::string(path), std::chrono::milliseconds(3500), 200,
                       OkEnvelope(R"("ok")"));
  }
  struct Case {
    std::string name;
    std::function<Outcome(Environment&)> run;
  };
  const Case cases[] = {
      {"add one", [&](auto& env) { return AddNodes({.config = config_, .node_ip = "10.0.0.9"}, env); }},
      {"add a run",
       [&](auto& env) {
         return AddNodes({.config = config_, .node_ip = "10.0.0.9", .node_num = 3}, env);
       }},
      {"delete one",
       [&](auto& env) { return DeleteNodes({.config = config_, .node_ip = "10.0.0.9"}, env); }},
      {"delete a run",
       [&](auto& env) {
         return DeleteNodes({.config = config_, .node_ip = "10.0.0.9", .node_num = 3}, env);
       }},
      {"apply", [&](auto& env) { return ApplyNodes({.config = config_, .file_path = dir}, env); }},
  };
  // Side by side, each with its own output.
  std::vector<std::future<Outcome>> runs;
  std::vector<std::ostringstream> outs(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      Environment env = env_;
      env.out = &outs[i];
      return cases[i].run(env);
    }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto ran = runs[i].get();
    EXPECT_TRUE(ran) << cases[i].name << ": " << (ran ? "" : ran.error());
  }
  // A limit below the server's time gives up, saying the call timed out.
  Environment hasty = env_;
  hasty.membership_limit = std::chrono::milliseconds(500);
  auto ran = AddNodes({.config = config_, .node_ip = "10.0.0.9"}, hasty);
  ASSERT_FALSE(ran);
  EXPECT_THAT(ran.error(), ::testing::HasSubstr("timed out"));
}

// ---- apply

TEST_F(NetworkingCommands, Apply) {
  const auto dir = dir_.path() / "nodes";
  std::filesystem::create_directories(dir);
  WriteFile(dir / "a.yaml",
            "networking:\n  addNodes:\n  - ip: 10.0.0.1\n    node_type: server\n"
            "  - ip: 10.0.0.2\n");
  WriteFile(dir / "b.yml",
            "networking:\n  deleteNodes:\n  - ip: 10.0.0.3\n    node_type: end-side\n");
  WriteFile(dir / "c.txt", "networking:\n  addNodes:\n  - ip: 10.0.0.4\n");
  auto applied = ApplyNodes({.config = config_, .file_path = dir.string()}, env_);
  ASSERT_TRUE(applied) << applied.error();
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, std::string(kBase) + "/nodes/add");
  EXPECT_EQ(sent[0].body,
            R"([{"ip":"10.0.0.1","node_type":"server"},{"ip":"10.0.0.2","node_type":""}])");
  EXPECT_EQ(sent[1].path, std::string(kBase) + "/nodes/delete");
  EXPECT_EQ(sent[1].body, R"([{"ip":"10.0.0.3","node_type":"end-side"}])");
  EXPECT_EQ(out_.str(),
            "add nodes to networking success by cli command.\n"
            "delete nodes from networking success by cli command.\n");

  // A refused add sends no delete.
  Reset();
  server_.Reply(std::string(kBase) + "/nodes/add", 403, ErrorEnvelope(-1, "admin only"));
  auto refused = ApplyNodes({.config = config_, .file_path = dir.string()}, env_);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::StartsWith("add nodes failed, "));
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(out_.str(), "");

  // Keys in capitals; only the first document.
  Reset();
  const auto capitals = dir_.path() / "capitals.yaml";
  WriteFile(capitals,
            "NETWORKING:\n  DELETENODES:\n  - IP: 10.0.0.5\n    NODE_TYPE: server\n"
            "---\nnetworking:\n  deleteNodes:\n  - ip: 10.0.0.6\n");
  auto upper = ApplyNodes({.config = config_, .file_path = capitals.string()}, env_);
  ASSERT_TRUE(upper) << upper.error();
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, std::string(kBase) + "/nodes/delete");
  EXPECT_EQ(sent[0].body, R"([{"ip":"10.0.0.5","node_type":"server"}])");

  // Without the networking key nothing is sent or printed.
  Reset();
  const auto other = dir_.path() / "other.yaml";
  WriteFile(other, "addNodes:\n- ip: 10.0.0.7\n");
  auto nothing = ApplyNodes({.config = config_, .file_path = other.string()}, env_);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(out_.str(), "");
}

// ---- describe

TEST_F(NetworkingCommands, DescribeSortsEveryMapping) {
  server_.Reply(kBase, 200,
                OkEnvelope(R"({"status":{"nodes":[{"ip":"a","host_name":"h"}]},)"
                           R"("kind":"Networking"})"));
  auto json = DescribeNetworking({.config = config_, .format = "json"}, env_);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(out_.str(),
            "\n{\n  \"kind\": \"Networking\",\n  \"status\": {\n    \"nodes\": [\n      {\n"
            "        \"host_name\": \"h\",\n        \"ip\": \"a\"\n      }\n    ]\n  }\n}\n");
  Reset();
  auto yaml = DescribeNetworking({.config = config_}, env_);
  ASSERT_TRUE(yaml) << yaml.error();
  EXPECT_EQ(out_.str(),
            "\nkind: Networking\nstatus:\n  nodes:\n    - host_name: h\n      ip: a\n\n");
}

}  // namespace
}  // namespace quellith::cli::networking
