#include "test/multinode/calls/bed_calls.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <string_view>

#include "pkg/apiserver/healthz/admin_token.h"
#include "util/restful/transport.h"
#include "util/result/result.h"

namespace quellith::testbed {

using nlohmann::json;

std::string Reply::Text() const { return data.is_string() ? data.get<std::string>() : data.dump(); }

Reply Call(TestBed& bed, std::string_view from, std::string_view to, const Request& request) {
  const std::string host = to.empty() ? std::string("127.0.0.1") : bed.Ip(to);
  auto answer = bed.InNode(from, [&] {
    // The sockets this thread makes belong to the request's account
    // meanwhile; the thread's other rights stay.
    syscall(SYS_setfsuid, request.account);
    struct Restore {
      ~Restore() { syscall(SYS_setfsuid, 0); }
    } restore;
    restful::Headers headers;
    if (!request.token.empty()) headers.emplace("Authorization", "Bearer " + request.token);
    std::optional<std::string> body;
    if (request.method != "GET") {
      headers.emplace("Content-Type", "application/json");
      body = request.body;
    }
    const std::string url = "http://" + host + ":" + std::to_string(kApiPort) +
                            "/duzed-quellith/api" + request.path +
                            (request.query.empty() ? "" : "?" + request.query);
    // The whole call, connection included, within the reply wait plus 3 s;
    // member and action tables can be listing-sized.
    auto reply = restful::RoundTrip(request.method, url, headers, body,
                                    {.deadline = std::chrono::seconds(3 + request.read_timeout_s),
                                     .max_body = restful::kMaxListingReplyBytes});
    Reply out;
    if (!reply) {
      out.message = "no reply: " + reply.error();
      return out;
    }
    if (reply->status != 200) {
      out.message = "status " + std::to_string(reply->status) + ": " + reply->body;
      return out;
    }
    json envelope = json::parse(reply->body, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object()) {
      out.message = "unreadable reply: " + reply->body;
      return out;
    }
    out.code = envelope.value("code", 1);
    out.message = envelope.value("message", "");
    out.data = envelope["data"];
    if (out.data.is_string()) {
      json inner = json::parse(out.data.get<std::string>(), nullptr, false);
      if (!inner.is_discarded() && inner.is_structured()) out.data = inner;
    }
    return out;
  });
  if (!answer) return Reply{.message = answer.error()};
  return *answer;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

int Occurrences(std::string_view log, std::string_view text) {
  int count = 0;
  for (size_t at = log.find(text); at != std::string_view::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

std::string LogTails(const TestBed& bed, const std::map<std::string, int>& handles, size_t bytes) {
  std::string out;
  for (const auto& [name, handle] : handles) {
    std::string log = bed.Log(handle);
    if (log.size() > bytes) log = log.substr(log.size() - bytes);
    out += "---- " + name + "\n" + log;
  }
  return out;
}

std::string AdminToken(TestBed& bed, std::string_view node) {
  const std::string ip = bed.Ip(node);
  auto token = bed.InNode(
      node, [&] { return healthz::GetAdminOauthToken(ip, bed.AdminPassword(), kApiPort); });
  EXPECT_TRUE(token.has_value()) << token.error();
  if (!token) return "";
  EXPECT_TRUE(token->has_value()) << token->error();
  return token->value_or("");
}

std::string Post(TestBed& bed, std::string_view node, const std::string& path,
                 const std::string& body, const std::string& token) {
  const Reply reply =
      Call(bed, node, node, {.method = "POST", .path = path, .body = body, .token = token});
  return reply.code == 0 ? "" : (reply.message.empty() ? "failed" : reply.message);
}

std::string SyncBody(TestBed& bed,
                     const std::vector<std::pair<std::string, std::string>>& members) {
  json update = json::array();
  for (const auto& [node, status] : members) {
    update.push_back({{"ip", bed.Ip(node)},
                      {"node_type", bed.NodeType(node)},
                      {"host_name", node},
                      {"status", status},
                      {"ready", "4/4"}});
  }
  return json{{"UpdateNodes", update}, {"DeleteNodes", nullptr}, {"SyncActions", json::array()}}
      .dump();
}

std::string Sync(TestBed& bed, std::string_view node,
                 const std::vector<std::pair<std::string, std::string>>& members) {
  const Reply synced = Call(bed, node, node,
                            {.method = "POST",
                             .path = "/networking/sync",
                             .body = SyncBody(bed, members),
                             .token = AdminToken(bed, node)});
  return synced.code == 0 ? "" : synced.message;
}

std::vector<std::string> Members(TestBed& bed, std::string_view node) {
  const Reply answer =
      Call(bed, node, node, {.path = "/networking/nodes", .query = "structured-data=false"});
  EXPECT_EQ(answer.code, 0) << answer.message;
  std::vector<std::string> members;
  if (!answer.data.is_array()) return members;
  for (const json& row : answer.data) {
    members.push_back(row.value("ip", "") + " " +
                      (row["relative_order"].is_number() ? row["relative_order"].dump() : "-") +
                      " " + (row["status"].is_string() ? row["status"].get<std::string>() : "-"));
  }
  return members;
}

std::vector<std::string> Actions(TestBed& bed, std::string_view node) {
  const Reply answer = Call(bed, node, node, {.path = "/networking/actions", .query = "limit=-1"});
  EXPECT_EQ(answer.code, 0) << answer.message;
  std::vector<std::string> actions;
  if (!answer.data.is_object() || !answer.data["list"].is_array()) return actions;
  for (const json& row : answer.data["list"]) {
    json nodes = json::parse(row.value("nodes", "[]"), nullptr, false);
    std::string ips;
    if (nodes.is_array()) {
      for (const json& n : nodes) ips += (ips.empty() ? "" : ",") + n.value("ip", "");
    }
    actions.push_back(row["action"].dump() + " " + ips + " " +
                      (row.contains("created_by") && row["created_by"].is_string()
                           ? row["created_by"].get<std::string>()
                           : "-"));
  }
  return actions;
}

Result<Desktop> Desktop::Attach(TestBed& bed, std::string_view node) {
  Desktop desktop;
  auto bus = dbusnotice::testing::PrivateBus::Start();
  if (!bus) return ErrorOf(bus);
  desktop.bus = std::move(*bus);
  try {
    desktop.service =
        std::make_unique<dbusnotice::testing::NotificationService>(desktop.bus->address());
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the notification service failed, ") + e.what());
  }
  desktop.systemd = std::make_unique<testfixture::RecordingSystemctl>();
  // The desktop user is whoever owns the bus's socket file.
  std::string path = desktop.bus->address().substr(std::string_view("unix:path=").size());
  path = path.substr(0, path.find(','));
  if (chown(path.c_str(), kDesktopUid, kDesktopUid) != 0) {
    return std::unexpected("chown " + path + " failed");
  }
  std::ofstream config(bed.EtcDir(node) + "/apiserver.yaml", std::ios::app);
  config << "platform:\n"
         << "  systemctl: " << desktop.systemd->SystemctlPath() << "\n"
         << "  sudo: " << desktop.systemd->SudoPath() << "\n"
         << "  session-bus: " << desktop.bus->address() << "\n";
  if (!config.flush())
    return std::unexpected("write " + bed.EtcDir(node) + "/apiserver.yaml failed");
  return desktop;
}

}  // namespace quellith::testbed
