// The utilization commands against a loopback server standing in for this
// machine's API server.
#include "pkg/cli/utilizations/utilizations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "pkg/api/v1/json_text.h"
#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/cli/output/table.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::cli::utilizations {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using homeconfig::testing::TempDir;
using homeconfig::testing::WriteFile;
using output::AlignTable;
using ::testing::HasSubstr;

constexpr const char* kNodes = "/duzed-quellith/api/resources/nodes";

// A node row whose utilization is the given JSON (empty: none).
std::string Row(const std::string& ip, const std::string& util,
                const std::string& type = "server") {
  std::string row = R"({"ip":")" + ip + R"(","nodeType":")" + type + R"(")";
  if (!util.empty()) {
    row += R"(,"utilization":)";
    v1::json_text::AppendString(row, util);
  }
  return row + "}";
}

std::string Util(double cpu, double mem, const std::string& devices = "") {
  std::ostringstream text;
  text << R"({"cpuUtil":)" << cpu << R"(,"memUtil":)" << mem;
  if (!devices.empty()) text << R"(,"devicesUtil":[)" << devices << "]";
  text << "}";
  return text.str();
}

std::string Dev(const std::string& type, int core, int mem, const std::string& uuid = "u") {
  return R"({"type":")" + type + R"(","factory":"acme","uuid":")" + uuid + R"(","coreUtil":)" +
         std::to_string(core) + R"(,"memUtil":)" + std::to_string(mem) + "}";
}

std::string Reply(const std::vector<std::string>& rows) {
  std::string list = "[";
  for (size_t i = 0; i < rows.size(); ++i) list += (i ? "," : "") + rows[i];
  list += "]";
  std::string text;
  v1::json_text::AppendString(text, list);
  return OkEnvelope(text);
}

class UtilizationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    env_.out = &out_;
    env_.err = &err_;
    env_.port = server_.port();
    env_.config = (dir_.path() / "config").string();
    WriteFile(env_.config, "server: 10.9.9.9\ntoken: tok\n");
    env_.node_env_file = (dir_.path() / "node.env").string();
  }

  TempDir dir_;
  RecordingServer server_;
  std::ostringstream out_, err_;
  Environment env_;
};

TEST_F(UtilizationCommands, TopTables) {
  const std::string gpu_node =
      Row("10.0.0.1", Util(50, 30,
                           Dev("GPU", 10, 1) + "," + Dev("gpu", 20, 2) + "," + Dev("GPU", 40, 3) +
                               "," + Dev("CPU", 99, 99)));
  const std::string plain_node = Row("10.0.0.2", Util(80.5, 10));
  const std::string npu_node =
      Row("10.0.0.3", Util(50, 70, Dev("npu", 5, 6) + "," + Dev("cpu", 7, 8)), "end-side");
  const std::string header = "IP\tNODE_TYPE\tCPU\tGPU/CORE\tGPU/MEM\tMEMORY";
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    TopOptions options;
    std::string result;  // the table, or the error
  };
  const Case cases[] = {
      {"by cpu, largest first",
       {gpu_node, plain_node},
       {},
       AlignTable({header, "10.0.0.2\tserver\t80.50\tnil\tnil\t10.00",
                   "10.0.0.1\tserver\t50.00\t23.33\t2.00\t30.00"})},
      {"a node without GPUs sorts as 0",
       {plain_node, gpu_node},
       {"gpu/core", true},
       AlignTable({header, "10.0.0.2\tserver\t80.50\tnil\tnil\t10.00",
                   "10.0.0.1\tserver\t50.00\t23.33\t2.00\t30.00"})},
      {"mem",
       {plain_node, gpu_node},
       {"mem", false},
       AlignTable({header, "10.0.0.1\tserver\t50.00\t23.33\t2.00\t30.00",
                   "10.0.0.2\tserver\t80.50\tnil\tnil\t10.00"})},
      {"memory ascending",
       {gpu_node, plain_node},
       {"memory", true},
       AlignTable({header, "10.0.0.2\tserver\t80.50\tnil\tnil\t10.00",
                   "10.0.0.1\tserver\t50.00\t23.33\t2.00\t30.00"})},
      {"equal values keep the reply's order; columns in byte order",
       {npu_node, gpu_node},
       {},
       AlignTable(
           {"IP\tNODE_TYPE\tCPU\tCPU/CORE\tCPU/MEM\tGPU/CORE\tGPU/MEM\tMEMORY\tNPU/CORE\tNPU/MEM",
            "10.0.0.3\tend-side\t50.00\t7.00\t8.00\tnil\tnil\t70.00\t5.00\t6.00",
            "10.0.0.1\tserver\t50.00\tnil\tnil\t23.33\t2.00\t30.00\tnil\tnil"})},
      {"a metric no node has",
       {plain_node},
       {"gpu/core", false},
       "input params --sort-metric error, metric support headers tables title resource fileds."},
      {"an empty reply succeeds before the metric check",
       {},
       {"bogus", false},
       "No resources found\n"},
      {"rows without utilization are left out",
       {Row("10.0.0.4", ""), R"({"utilization":"{}"})", plain_node},
       {"", false},
       AlignTable({"IP\tNODE_TYPE\tCPU\tMEMORY", "10.0.0.2\tserver\t80.50\t10.00"})},
  };
  for (const auto& c : cases) {
    server_.Reply(kNodes, 200, Reply(c.rows));
    out_.str("");
    auto outcome = TopNodeUtilization(c.options, env_);
    EXPECT_EQ(outcome ? out_.str() : outcome.error().text(), c.result) << c.name;
  }
  const auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].path, kNodes);
  EXPECT_EQ(requests[0].query, "structured-data=false&user-name=admin");
  EXPECT_EQ(requests[0].authorization, "Bearer tok");
}

TEST_F(UtilizationCommands, UnreadableRecordsAndReplies) {
  server_.Reply(kNodes, 200, Reply({Row("10.0.0.1", "{bad"), Row("10.0.0.2", Util(1, 2))}));
  ASSERT_TRUE(TopNodeUtilization({}, env_));
  EXPECT_THAT(err_.str(), HasSubstr("node Ip=10.0.0.1 convert resources utilization error, "));
  EXPECT_EQ(out_.str(), AlignTable({"IP\tNODE_TYPE\tCPU\tMEMORY", "10.0.0.2\tserver\t1.00\t2.00"}));

  struct Case {
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {OkEnvelope("[1]"), "parse data string to json failed, "},
      {OkEnvelope(R"("{")"), "parse data string to json failed, "},
      {ErrorEnvelope(-1, "token refused"),
       "get nodes resource by api failed, get data from http failed, parse response error token "
       "refused."},
  };
  for (const auto& c : cases) {
    server_.Reply(kNodes, 200, c.reply);
    auto outcome = TopNodeUtilization({}, env_);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error(), ::testing::StartsWith(c.error));
  }
  // A missing home configuration is the loader's own error, said once.
  env_.config = (dir_.path() / "none").string();
  auto outcome = ListNodeDevicesUtilization({"10.0.0.1"}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "find configuration " + env_.config + " failed, there is no such file");
}

TEST_F(UtilizationCommands, ListOneNodesDevices) {
  server_.Reply(
      kNodes, 200,
      Reply({Row("10.0.0.1", Util(1, 2, Dev("gpu", 10, 20, "g-1") + "," + Dev("NPU", 3, 4, "n-1"))),
             Row("10.0.0.2", Util(1, 2)), Row("10.0.0.3", "")}));
  const std::string table =
      AlignTable({"UUID\tTYPE\tFACTORY\tIP\tCORE_UTIL\tMEM_UTIL",
                  "g-1\tgpu\tacme\t10.0.0.1\t10\t20", "n-1\tNPU\tacme\t10.0.0.1\t3\t4"});
  WriteFile(env_.node_env_file, "NODE_TYPE=server\nNODE_IP=\"10.0.0.1\"\n");
  struct Case {
    std::string ip;
    std::string out;
  };
  const Case cases[] = {
      {"10.0.0.1", table},
      {"", table},  // from the node env file
      {"10.0.0.2", "No resources found\n"},
      {"10.0.0.3", "No resources found\n"},
      {"10.0.0.9", "No resources found\n"},
  };
  for (const auto& c : cases) {
    out_.str("");
    auto outcome = ListNodeDevicesUtilization({c.ip}, env_);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(out_.str(), c.out) << c.ip;
  }
  WriteFile(env_.node_env_file, "NODE_TYPE=server\n");
  auto outcome = ListNodeDevicesUtilization({}, env_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "get node ip from share-quellith.env file failed.");
}

}  // namespace
}  // namespace quellith::cli::utilizations
