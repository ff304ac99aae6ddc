#include "test/multinode/three-node/three_nodes.h"

#include <fstream>
#include <thread>

#include "pkg/apiserver/healthz/admin_token.h"

namespace quellith::testbed {
namespace {

using nlohmann::json;

constexpr const char* kCycleLine = "Agent manager run success...";
const std::vector<std::string> kNodes = {"a", "b", "c"};

// One device per node, told apart by its UUID.
std::string DeviceFile(const std::string& node) {
  return "count 1\n"
         "device 0 vendor Draxa\n"
         "device 0 model DX-1\n"
         "device 0 uuid " +
         ThreeNodes::DeviceUuid(node) +
         "\n"
         "device 0 type 1\n"
         "device 0 memory 17179869184 1073741824 16106127360\n"
         "device 0 utilization 12 6\n"
         "device 0 sharing 1\n"
         "device 0 platform-name Draxa Compute\n"
         "device 0 platform-version 1.0\n"
         "device 0 platform-driver-version 2.1.0\n";
}

std::string Tail(const std::string& text, size_t bytes) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

}  // namespace

std::string Text(const json& row, const std::string& key) {
  if (!row.is_object() || !row.contains(key) || !row[key].is_string()) return "";
  return row[key].get<std::string>();
}

json Inner(const json& row, const std::string& key) {
  const std::string text = Text(row, key);
  if (text.empty()) return nullptr;
  json inner = json::parse(text, nullptr, false);
  return inner.is_discarded() ? json(nullptr) : inner;
}

std::string ThreeNodes::DeviceUuid(const std::string& node) {
  return "6f1c2d3e-0000-4000-8000-00000000000" + node;
}

Result<std::unique_ptr<ThreeNodes>> ThreeNodes::Start() {
  auto bed = TestBed::Create(
      {{"a", "198.18.0.71"}, {"b", "198.18.0.72"}, {"c", "198.18.0.73", "end-side"}});
  if (!bed) return ErrorOf(bed);
  std::unique_ptr<ThreeNodes> nodes(new ThreeNodes(std::move(*bed)));
  for (const std::string& node : kNodes) {
    if (auto started = nodes->StartNode(node); !started) return ErrorOf(started);
  }
  for (const std::string& node : kNodes) {
    if (auto started = nodes->StartAgent(node); !started) return ErrorOf(started);
  }
  // A member's node and device rows reach the leader in separate syncs, and
  // its agent may report its device a cycle after its node: wait for both.
  const bool gathered = WaitUntil([&] {
    for (const char* member : {"b", "c"}) {
      const std::string ip = nodes->Ip(member);
      if (Text(nodes->Row("a", "/resources/nodes", "ip", ip), "status") != "Running") return false;
      if (Text(nodes->Row("a", "/resources/devices", "uuid", DeviceUuid(member), "ip=" + ip),
               "ip") != ip)
        return false;
    }
    return true;
  });
  if (!gathered)
    return std::unexpected("the leader did not gather B and C:\n" + nodes->AgentLogs());
  return nodes;
}

// API server, seeded membership, doubles and device file of one node.
Outcome ThreeNodes::StartNode(const std::string& node) {
  if (auto api = StartApiServer(node); !api) return api;
  const std::string failed = Sync(*bed_, node, {{"a", "Ready"}, {"b", "Ready"}, {"c", "Ready"}});
  if (!failed.empty()) return std::unexpected("seed the members of " + node + ": " + failed);
  const std::string ip = Ip(node);
  if (auto networking = bed_->Run(node, {HEARTBEAT_DOUBLE_BINARY, ip + ":10201"}); !networking)
    return ErrorOf(networking);
  if (auto scheduler = StartSchedulerDouble(node); !scheduler) return scheduler;
  auto models = bed_->Run(node, {MODEL_SERVER_DOUBLE_BINARY, "--listen", ip + ":8000", "--body",
                                 R"([{"name":"resnet","version":"1","state":"READY"}])"});
  if (!models) return ErrorOf(models);
  std::ofstream(bed_->StateDir(node) + "/draxa.conf", std::ios::trunc) << DeviceFile(node);
  return {};
}

Outcome ThreeNodes::StartAgent(const std::string& node, std::vector<std::string> extra) {
  std::vector<std::string> argv = {AGENT_BINARY,         "-i", Ip(node), "-t",
                                   bed_->NodeType(node), "-s", "1",      "-x",
                                   "--model-enable",     "-v", "10"};
  if (bed_->NodeType(node) == "end-side") argv.push_back("--resources-collect-enable");
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto agent = bed_->Run(node, argv,
                         {"LD_LIBRARY_PATH=" + std::string(DRAXA_LIBRARY_DIR),
                          "BRIMVALE_DRAXA_FILE=" + bed_->StateDir(node) + "/draxa.conf"});
  if (!agent) return ErrorOf(agent);
  agents_[node] = *agent;
  return {};
}

void ThreeNodes::StopAgent(const std::string& node) { bed_->Stop(agents_.at(node)); }

Outcome ThreeNodes::StartApiServer(const std::string& node) {
  auto api = bed_->StartApiServer(node, {"-v", "10"});
  if (!api) return ErrorOf(api);
  api_servers_[node] = *api;
  return {};
}

void ThreeNodes::StopApiServer(const std::string& node) { bed_->Stop(api_servers_.at(node)); }

Outcome ThreeNodes::StartSchedulerDouble(const std::string& node) {
  auto scheduler = bed_->Run(node, {HEARTBEAT_DOUBLE_BINARY, Ip(node) + ":10202"});
  if (!scheduler) return ErrorOf(scheduler);
  schedulers_[node] = *scheduler;
  return {};
}

void ThreeNodes::StopSchedulerDouble(const std::string& node) { bed_->Stop(schedulers_.at(node)); }

std::string ThreeNodes::Token(const std::string& node) {
  const std::string ip = Ip(node);
  auto token = bed_->InNode(
      node, [&] { return healthz::GetAdminOauthToken(ip, bed_->AdminPassword(), kApiPort); });
  if (!token || !token->has_value()) return "";
  RememberSecret("the administrator token of " + node, **token);
  return **token;
}

json ThreeNodes::Rows(const std::string& node, const std::string& path, const std::string& query,
                      std::string* failure) {
  const Reply reply = Call(*bed_, node, node,
                           {.path = path,
                            .query = "sync=true" + (query.empty() ? "" : "&" + query),
                            .token = Token(node)});
  if (reply.code != 0) {
    if (failure) *failure = reply.message;
    return nullptr;
  }
  if (reply.data.is_null()) return json::array();
  return reply.data.is_array() ? reply.data : json(nullptr);
}

json ThreeNodes::Row(const std::string& node, const std::string& path, const std::string& key,
                     const std::string& value, const std::string& query) {
  const json rows = Rows(node, path, query);
  if (!rows.is_array()) return nullptr;
  for (const json& row : rows) {
    if (Text(row, key) == value) return row;
  }
  return nullptr;
}

std::string ThreeNodes::Post(const std::string& node, const std::string& path,
                             const std::string& body, const std::string& token,
                             const std::string& query) {
  const Reply reply = Call(*bed_, node, node,
                           {.method = "POST",
                            .path = path,
                            .query = query,
                            .body = body,
                            .token = token.empty() ? Token(node) : token});
  return reply.code == 0 ? "" : (reply.message.empty() ? "failed" : reply.message);
}

std::string ThreeNodes::AgentLog(const std::string& node) const {
  return bed_->Log(agents_.at(node));
}

int ThreeNodes::Cycles(const std::string& node) const {
  const std::string log = AgentLog(node);
  int count = 0;
  for (size_t at = log.find(kCycleLine); at != std::string::npos;
       at = log.find(kCycleLine, at + 1)) {
    ++count;
  }
  return count;
}

bool ThreeNodes::WaitForCycles(const std::string& node, int cycles) {
  const int from = Cycles(node);
  return WaitUntil([&] { return Cycles(node) >= from + cycles + 1; });
}

std::string ThreeNodes::AgentLogs() const {
  std::string out;
  for (const auto& [node, handle] : agents_) {
    out += "---- agent " + node + "\n" + Tail(bed_->Log(handle), 4000);
  }
  return out;
}

void ThreeNodes::RememberSecret(const std::string& what, const std::string& value) {
  if (!value.empty()) secrets_.emplace(value, what);
}

bool ThreeNodes::WaitUntil(const std::function<bool()>& done, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return done();
}

}  // namespace quellith::testbed
