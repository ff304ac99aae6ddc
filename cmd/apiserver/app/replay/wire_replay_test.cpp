// Replays a fixed script of requests over every route group against the API
// server's own routes (the program's handler set) on loopback, and compares
// each reply, status and body, byte for byte with the recording beside this
// file (wire_replies.txt). Refactors of the server's middle layers must not
// change a byte of what callers see; this comparison proves it over a few
// hundred replies at once.
//
// Only values that must differ from run to run are replaced before the
// comparison:
//   the run's bearer tokens          -> <token:admin>, <token:bob>, <token:N>
//   the run's random secrets          -> <secret:N>
//   bcrypt password hashes            -> <hash>
//   date-times (RFC 3339 or stored)   -> <time>
//   row versions (a clock in ms)      -> "version":<version>, "resourceVersion":<version>
//   the measured request duration     -> "duration":"<duration>"
//   the listeners' ports              -> <port:leader>, <port:member>
// Everything else, the order of keys and rows and every message, is
// compared as it is.
//
// The script runs in three acts over one store: a single server (every
// route local), then a member of a two-server networking whose leader is a
// second server over the same store (reads and writes forwarded), then the
// same member with its leader gone (the failures of the forward).
//
// QUELLITH_RECORD_WIRE=1 rewrites the recording from this build instead of
// comparing (from the test's folder: cmd/apiserver/app/replay).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/apiserver/app/engine.h"
#include "cmd/apiserver/app/router/route_table.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "cmd/apiserver/app/router/testing/seeded_store.h"
#include "test/db/db_fixture.h"
#include "util/httpserver/server.h"

namespace quellith::apiserver_app {
namespace {

constexpr const char* kAdminPassword = "replay-admin-pass-5521";
constexpr const char* kBobPassword = "replay-bob-pass-7730";
constexpr const char* kLeaderIp = "127.0.0.72";
constexpr const char* kMemberIp = "127.0.0.71";
constexpr const char* kRecording = "wire_replies.txt";

const bool kPasswordSet = ::setenv("BRIMVALE_ADMIN_PASSWORD", kAdminPassword, 1) == 0;

enum class To { kLeader, kMember };

// One request of the script. `who` names the bearer token: "admin", "bob",
// "junk" (a token no server issued) or "" (none).
struct Step {
  To to;
  std::string who, method, path, query, body;
  bool forwarded_mark = false;  // sent as if another server forwarded it
};

std::string Show(const Step& step) {
  std::string line = std::string(step.to == To::kLeader ? "leader " : "member ") + step.method +
                     " " + step.path + (step.query.empty() ? "" : "?" + step.query);
  line += " as " + (step.who.empty() ? std::string("nobody") : step.who);
  if (step.forwarded_mark) line += " marked-forwarded";
  if (!step.body.empty()) line += " body " + step.body;
  return line;
}

// --- the script ---------------------------------------------------------

// Every route outside the external group, as nobody, with a junk token and
// as bob with no body: the access refusals and the empty-input errors.
std::vector<Step> AccessSweep() {
  std::vector<Step> steps;
  for (const auto& route : router::RouteTable()) {
    if (route.path.starts_with("/external/")) continue;
    for (const char* who : {"", "junk", "bob"}) {
      steps.push_back({To::kLeader, who, route.method, route.path, "", ""});
    }
  }
  return steps;
}

// The administrator with a body that is no JSON on every write outside the
// external group that empties or deletes nothing, and every listing.
std::vector<Step> AdminSweep() {
  std::vector<Step> steps;
  for (const auto& route : router::RouteTable()) {
    const std::string& path = route.path;
    if (path.starts_with("/external/") || path.ends_with("/clear") || path.ends_with("/reset") ||
        path.ends_with("/delete") || path.ends_with("delete-continuous-nodes")) {
      continue;
    }
    steps.push_back(
        {To::kLeader, "admin", route.method, path, "", route.method == "POST" ? "{" : ""});
  }
  return steps;
}

const std::string kJob = R"({"kind":"Job","metadata":{"name":"job-a"},)"
                         R"("spec":{"requests":{"cpu":"500m","memory":"1Gi"}}})";
const std::string kJobUpdated = R"({"kind":"Job","metadata":{"name":"job-a"},)"
                                R"("spec":{"requests":{"cpu":"2","memory":"2Gi"}}})";
const std::string kJobStatus =
    R"({"kind":"Job","metadata":{"name":"job-a"},"status":{"phase":"Running"}})";
const std::string kEmail =
    R"({"sender":"alerts@example.org","token":"mail-credential","receviers":["a@example.org"],)"
    R"("ccReceviers":["x@example.org"],"server":"smtp.example.org","port":587})";

// Successes and checked failures of each group on one server.
std::vector<Step> LocalScript() {
  const To L = To::kLeader;
  return {
      // oauth: users, tokens, secrets.
      {L, "", "POST", "/oauth/users/create", "", R"({"username":"carol","password":"carol-pw-1"})"},
      {L, "", "POST", "/oauth/users/create", "", R"({"username":"carol","password":"carol-pw-1"})"},
      {L, "", "POST", "/oauth/users/create", "", R"({"username":"","password":"x"})"},
      {L, "admin", "GET", "/oauth/users", "", ""},
      {L, "bob", "GET", "/oauth/users", "", ""},
      {L, "admin", "GET", "/oauth/users", "user_name=carol", ""},
      {L, "admin", "GET", "/oauth/users", "nothing=1", ""},
      {L, "", "POST", "/oauth/tokens/create", "",
       R"({"username":"carol","password":"carol-pw-1"})"},
      {L, "", "POST", "/oauth/tokens/create", "", R"({"username":"carol","password":"wrong"})"},
      {L, "", "GET", "/oauth/tokens", "user-name=carol&password=carol-pw-1", ""},
      {L, "", "GET", "/oauth/tokens", "user-name=carol&password=wrong", ""},
      {L, "admin", "GET", "/oauth/tokens", "", ""},
      {L, "bob", "GET", "/oauth/tokens", "", ""},
      {L, "", "POST", "/oauth/tokens/validate", "", R"({"username":"bob","password":"x"})"},
      {L, "bob", "POST", "/oauth/users/update", "",
       R"({"username":"bob","password":"replay-bob-pass-7730"})"},
      {L, "bob", "POST", "/oauth/users/update", "", R"({"username":"carol","password":"x"})"},
      {L, "admin", "GET", "/oauth/secrets", "", ""},
      {L, "bob", "GET", "/oauth/secrets", "", ""},
      {L, "", "POST", "/oauth/secrets/create", "", R"({"username":"admin","password":"wrong"})"},
      {L, "bob", "POST", "/oauth/users/delete", "", R"({"user_name":["carol"]})"},
      {L, "bob", "POST", "/oauth/tokens/delete", "", R"({"user_name":["carol"]})"},
      {L, "bob", "POST", "/oauth/users/delete", "", R"({"color":["red"]})"},
      {L, "admin", "POST", "/oauth/users/sync", "", "[]"},
      {L, "admin", "POST", "/oauth/tokens/sync", "", "[]"},
      {L, "admin", "POST", "/oauth/secrets/sync", "", "[]"},
      // networking.
      {L, "", "GET", "/networking", "", ""},
      {L, "", "GET", "/networking/leader", "", ""},
      {L, "", "GET", "/networking/actions", "", ""},
      {L, "", "GET", "/networking/nodes", "", ""},
      {L, "", "GET", "/networking/nodes", "structured-data=false", ""},
      {L, "", "GET", "/networking/nodes", "bogus=1", ""},
      {L, "admin", "POST", "/networking/nodes/add", "", "[]"},
      {L, "admin", "POST", "/networking/nodes/add", "", R"([{"ip":"not-an-ip"}])"},
      {L, "admin", "POST", "/networking/nodes/add-continuous-nodes", "", R"({"start":"x"})"},
      {L, "admin", "POST", "/networking/nodes/delete-continuous-nodes", "", "{"},
      {L, "", "POST", "/networking/nodes/delete", "", R"({"ip":["10.9.9.9"]})"},
      {L, "admin", "POST", "/networking/sync", "", "[]"},
      // resources: nodes, devices, tasks.
      {L, "admin", "POST", "/resources/nodes/sync", "",
       R"([{"ip":"10.0.0.1","nodeType":"server","status":"Ready","labels":"{\"zone\":\"a\"}"},)"
       R"({"ip":"10.0.0.2","nodeType":"end-side","status":"Ready","labels":"{}"}])"},
      {L, "admin", "POST", "/resources/nodes/sync", "",
       R"([{"ip":"10.0.0.256","nodeType":"server"}])"},
      {L, "admin", "POST", "/resources/devices/sync", "",
       R"([{"uuid":"gpu-1","ip":"10.0.0.1","type":"gpu","labels":"{}"},)"
       R"({"uuid":"gpu-2","ip":"10.0.0.2","type":"gpu","labels":"{}"}])"},
      {L, "admin", "POST", "/resources/devices/sync", "", R"([{"uuid":"gpu-1"}])"},
      {L, "admin", "POST", "/resources/tasks/sync", "",
       R"([{"name":"t-1","hostIp":"10.0.0.1","state":"Running","jobName":"job-a"},)"
       R"({"name":"t-2","hostIp":"10.0.0.2","state":"Pending","jobName":"job-a"}])"},
      {L, "bob", "GET", "/resources/nodes", "", ""},
      {L, "bob", "GET", "/resources/nodes", "ip=10.0.0.1", ""},
      {L, "bob", "GET", "/resources/nodes", "node_type=end-side", ""},
      {L, "bob", "GET", "/resources/nodes", "node_type=worker", ""},
      {L, "bob", "GET", "/resources/nodes", "labels=zone", ""},
      {L, "bob", "GET", "/resources/nodes", "sync=true", ""},
      {L, "bob", "GET", "/resources/nodes", "ip=10.0.0.x", ""},
      {L, "bob", "GET", "/resources/devices", "", ""},
      {L, "bob", "GET", "/resources/devices", "uuid=gpu-2", ""},
      {L, "bob", "GET", "/resources/devices", "name=x", ""},
      {L, "bob", "GET", "/resources/tasks", "", ""},
      {L, "bob", "GET", "/resources/tasks", "state=Running", ""},
      {L, "bob", "GET", "/resources/tasks", "host_ip=10.0.0.2&sync=true", ""},
      {L, "bob", "GET", "/resources/tasks", "type=gpu", ""},
      {L, "admin", "POST", "/resources/tasks/delete", "", R"({"name":["t-2"]})"},
      {L, "admin", "POST", "/resources/devices/delete", "", R"({"uuid":["gpu-2"],"ip":["bad"]})"},
      {L, "admin", "POST", "/resources/devices/delete", "", R"({"uuid":["gpu-2"]})"},
      {L, "admin", "POST", "/resources/nodes/delete", "", R"({"ip":["10.0.0.2"],"name":["a"]})"},
      {L, "admin", "POST", "/resources/nodes/delete", "", R"({"ip":["10.0.0.2"]})"},
      {L, "bob", "GET", "/resources/nodes", "", ""},
      {L, "bob", "GET", "/resources/devices", "sync=true", ""},
      {L, "bob", "GET", "/resources/tasks", "sync=true", ""},
      // resources: jobs.
      {L, "bob", "POST", "/resources/jobs/create", "", kJob},
      {L, "bob", "POST", "/resources/jobs/create", "", kJob},
      {L, "bob", "POST", "/resources/jobs/create", "", R"({"kind":"Pod","metadata":{"name":"d"}})"},
      {L, "bob", "POST", "/resources/jobs/create", "", R"({"kind":"Job","metadata":{}})"},
      {L, "bob", "POST", "/resources/jobs/create", "",
       R"({"kind":"Job","metadata":{"name":"g"},"spec":{"requests":{"memory":"-1Gi"}}})"},
      {L, "bob", "GET", "/resources/jobs", "", ""},
      {L, "bob", "GET", "/resources/jobs", "name=job-a", ""},
      {L, "bob", "GET", "/resources/jobs", "sync=true", ""},
      {L, "bob", "GET", "/resources/jobs", "colour=red", ""},
      {L, "admin", "POST", "/resources/jobs/update", "", kJobUpdated},
      {L, "admin", "POST", "/resources/jobs/update", "", R"({"kind":"Job"})"},
      {L, "admin", "POST", "/resources/jobs/update-status", "", kJobStatus},
      {L, "bob", "GET", "/resources/jobs", "name=job-a", ""},
      {L, "bob", "POST", "/resources/jobs/delete", "", R"({"name":["nobody"]})"},
      {L, "bob", "POST", "/resources/jobs/delete", "", R"({"colour":["red"]})"},
      // resources: actions.
      {L, "bob", "POST", "/resources/actions/create", "",
       R"([{"action":"add","kind":"job","name":"job-a","fieldPath":"metadata.labels",)"
       R"("content":{"a":"1"}}])"},
      {L, "bob", "POST", "/resources/actions/create", "",
       R"([{"action":"add","kind":"node","name":"10.7.7.7","fieldPath":"metadata.labels",)"
       R"("content":{"a":"1"}}])"},
      {L, "bob", "POST", "/resources/actions/create", "", R"([{"action":"fly"}])"},
      {L, "admin", "GET", "/resources/actions", "", ""},
      {L, "admin", "POST", "/resources/actions/sync", "", "[]"},
      // alert: a user reads the settings, the administrator changes them.
      {L, "bob", "GET", "/alert/emails", "", ""},
      {L, "admin", "POST", "/alert/emails/create-or-update", "",
       R"({"sender":"s@example.org","token":"t"})"},
      {L, "admin", "POST", "/alert/emails/create-or-update", "", "[1]"},
      {L, "bob", "POST", "/alert/emails/create-or-update", "", kEmail},
      {L, "admin", "POST", "/alert/emails/create-or-update", "", kEmail},
      {L, "admin", "GET", "/alert/emails", "", ""},
      {L, "bob", "GET", "/alert/emails", "", ""},
      {L, "bob", "GET", "/alert/emails", "is_sync=true", ""},
      {L, "bob", "GET", "/alert/emails", "name=x", ""},
      {L, "admin", "POST", "/alert/emails/modify-fields", "",
       R"({"action":"append","receviers":"c@example.org,d@example.org"})"},
      {L, "admin", "POST", "/alert/emails/modify-fields", "", R"({"action":"explode"})"},
      {L, "admin", "GET", "/alert/emails", "", ""},
      {L, "admin", "POST", "/alert/emails/delete", "", R"({"name":["x"]})"},
      // external: the SDK's open routes on this node's own records, and the
      // checks of the routes this script can call without touching the
      // machine (units, interfaces, other hosts).
      {L, "", "GET", "/external/sdk/judge-in-some-network", "", ""},
      {L, "", "GET", "/external/sdk/judge-in-some-network", "ip=not-an-ip", ""},
      {L, "", "POST", "/external/sdk/delete-triton-node", "", R"({"colour":["red"]})"},
      {L, "", "POST", "/external/sdk/delete-triton-node", "", R"({"application":["none"]})"},
      {L, "", "GET", "/external/sdk/get-ip", "", ""},
      {L, "", "GET", "/external/ui/server/get-verification-code", "", ""},
      {L, "", "GET", "/external/ui/get-networking-nodes", "", ""},
      {L, "", "GET", "/external/ui/no-such-route", "", ""},
      {L, "", "GET", "/no-such-group", "", ""},
  };
}

// A member's reads and writes of every forwarded route: they reach the
// leader (or, marked as forwarded already, are refused), and the
// local-copy escapes stay here.
std::vector<Step> MemberScript() {
  const To M = To::kMember;
  std::vector<Step> steps = {
      {M, "bob", "GET", "/resources/jobs", "", ""},
      {M, "bob", "GET", "/resources/jobs", "name=job-a&labels=a&labels=b", ""},
      {M, "bob", "GET", "/resources/jobs", "redirect=false", ""},
      {M, "bob", "GET", "/resources/nodes", "ip=10.0.0.1", ""},
      {M, "bob", "GET", "/resources/devices", "", ""},
      {M, "bob", "GET", "/resources/tasks", "state=Running", ""},
      {M, "bob", "GET", "/resources/tasks", "sync=true", ""},
      {M, "admin", "GET", "/oauth/users", "", ""},
      {M, "admin", "GET", "/oauth/users", "user_name=bob", ""},
      {M, "bob", "GET", "/oauth/tokens", "", ""},
      {M, "", "GET", "/oauth/tokens", "user-name=bob&password=replay-bob-pass-7730", ""},
      {M, "admin", "GET", "/oauth/secrets", "", ""},
      {M, "admin", "GET", "/alert/emails", "", ""},
      {M, "bob", "GET", "/alert/emails", "is_sync=false", ""},
      {M, "", "POST", "/oauth/users/create", "", R"({"username":"dave","password":"dave-pw-2"})"},
      {M, "", "POST", "/oauth/tokens/create", "", R"({"username":"dave","password":"dave-pw-2"})"},
      {M, "", "POST", "/oauth/tokens/update", "", R"({"username":"dave","password":"dave-pw-2"})"},
      {M, "", "POST", "/oauth/secrets/create", "",
       R"({"username":"admin","password":"replay-admin-pass-5521"})"},
      {M, "bob", "POST", "/oauth/users/update", "",
       R"({"username":"bob","password":"replay-bob-pass-7730"})"},
      {M, "bob", "POST", "/resources/jobs/create", "",
       R"({"kind":"Job","metadata":{"name":"job-b"}})"},
      {M, "admin", "POST", "/resources/jobs/update", "",
       R"({"kind":"Job","metadata":{"name":"job-b"},"spec":{"requests":{"cpu":"1"}}})"},
      {M, "admin", "POST", "/resources/jobs/update-status", "",
       R"({"kind":"Job","metadata":{"name":"job-b"},"status":{"phase":"Succeeded"}})"},
      {M, "bob", "POST", "/resources/jobs/delete", "", R"({"name":["job-b"]})"},
      {M, "bob", "POST", "/resources/jobs/delete", "", R"({"name":["job-a"],"sync":["true"]})"},
      {M, "bob", "POST", "/resources/jobs/create", "redirect=false",
       R"({"kind":"Job","metadata":{"name":"job-c"}})"},
      {M, "bob", "POST", "/resources/actions/create", "",
       R"([{"action":"add","kind":"job","name":"job-c","fieldPath":"metadata.labels",)"
       R"("content":{"b":"2"}}])"},
      {M, "bob", "POST", "/resources/actions/create", "",
       R"([{"action":"add","kind":"node","name":"127.0.0.72","fieldPath":"metadata.labels",)"
       R"("content":{"b":"2"}}])"},
      {M, "admin", "GET", "/resources/actions", "", ""},
      {M, "admin", "POST", "/alert/emails/create-or-update", "", kEmail},
      {M, "admin", "POST", "/alert/emails/modify-fields", "",
       R"({"action":"replace","cc":"y@example.org"})"},
      {M, "admin", "POST", "/alert/emails/delete", "", R"({"user-name":["bob"]})"},
      {M, "admin", "POST", "/oauth/tokens/delete", "", R"({"user_name":["dave"]})"},
      {M, "admin", "POST", "/oauth/users/delete", "", R"({"user_name":["dave"]})"},
      {M, "admin", "GET", "/oauth/users", "", ""},
      {M, "bob", "GET", "/resources/jobs", "", ""},
      {M, "admin", "GET", "/alert/emails", "", ""},
  };
  // The same forwarded routes once more, as if another server had
  // forwarded them already.
  for (const Step& step : std::vector<Step>(steps.begin(), steps.begin() + 8)) {
    Step marked = step;
    marked.forwarded_mark = true;
    steps.push_back(marked);
  }
  steps.push_back({M, "bob", "POST", "/resources/jobs/create", "",
                   R"({"kind":"Job","metadata":{"name":"job-d"}})", true});
  steps.push_back({M, "admin", "POST", "/alert/emails/modify-fields", "",
                   R"({"action":"append","receviers":"e@example.org"})", true});
  steps.push_back({M, "bob", "POST", "/resources/actions/create", "",
                   R"([{"action":"add","kind":"job","name":"job-c","fieldPath":"metadata.labels",)"
                   R"("content":{"c":"3"}}])",
                   true});
  return steps;
}

// The member's forwarded routes once its leader is gone.
std::vector<Step> LeaderGoneScript() {
  std::vector<Step> steps;
  for (const Step& step : MemberScript()) {
    if (!step.forwarded_mark) steps.push_back(step);
  }
  return steps;
}

// --- normalising ------------------------------------------------------------

class Normaliser {
 public:
  void Name(std::string value, std::string placeholder) {
    if (!value.empty()) fixed_.emplace_back(std::move(value), std::move(placeholder));
  }
  void Port(int port, const std::string& name) {
    ports_.emplace_back(":" + std::to_string(port), ":<port:" + name + ">");
    ports_.emplace_back("port=" + std::to_string(port), "port=<port:" + name + ">");
  }

  std::string operator()(std::string text) {
    for (const auto& [value, placeholder] : fixed_) Replace(text, value, placeholder);
    for (const auto& [value, placeholder] : ports_) Replace(text, value, placeholder);
    text = std::regex_replace(text, Hash(), "<hash>");
    text = Numbered(text, Jwt(), "token", tokens_);
    text = Numbered(text, Secret(), "secret", secrets_);
    text = std::regex_replace(text, Time(), "<time>");
    text = std::regex_replace(text, Version(), "$1:<version>");
    text = std::regex_replace(text, Duration(), "$1<duration>");
    return text;
  }

 private:
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  // Each distinct value keeps its number for the whole run, so that a reply
  // that repeats an earlier value still shows it.
  static std::string Numbered(const std::string& text, const std::regex& pattern,
                              const std::string& kind, std::map<std::string, int>& seen) {
    std::string out;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
      out.append(last, text.cbegin() + it->position());
      auto [entry, fresh] = seen.emplace(it->str(), static_cast<int>(seen.size()) + 1);
      out += "<" + kind + ":" + std::to_string(entry->second) + ">";
      last = text.cbegin() + it->position() + it->length();
    }
    out.append(last, text.cend());
    return out;
  }
  static const std::regex& Hash() {
    static const std::regex pattern(R"(\$2[aby]\$[0-9]{2}\$[./A-Za-z0-9]{53})");
    return pattern;
  }
  static const std::regex& Jwt() {
    static const std::regex pattern(R"(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)");
    return pattern;
  }
  static const std::regex& Secret() {
    static const std::regex pattern(R"([0-9a-f]{32,})");
    return pattern;
  }
  static const std::regex& Time() {
    static const std::regex pattern(
        R"([0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})?)");
    return pattern;
  }

  // Inside a listing's JSON text the quotes come escaped, once or twice.
  static const std::regex& Version() {
    static const std::regex pattern(R"(((?:resourceV|v)ersion\\*"):[0-9]+)");
    return pattern;
  }
  static const std::regex& Duration() {
    static const std::regex pattern(R"((duration\\*":\\*")[^"\\]+)");
    return pattern;
  }

  std::vector<std::pair<std::string, std::string>> fixed_, ports_;
  std::map<std::string, int> tokens_, secrets_;
};

// --- the fixture ------------------------------------------------------------

class WireReplayTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kPasswordSet);
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    router::testing::SeedAccounts(kBobPassword);
    if (HasFatalFailure()) return;
    tokens_["admin"] = router::testing::TokenOf("admin");
    tokens_["bob"] = router::testing::TokenOf("bob");
    tokens_["junk"] = "junk-token-that-no-server-issued";
    normalise_.Name(tokens_["admin"], "<token:admin>");
    normalise_.Name(tokens_["bob"], "<token:bob>");
    dir_ = std::filesystem::temp_directory_path() /
           ("quellith-replay-" + std::to_string(::getpid()) + "-" + (mysql() ? "mysql" : "sqlite"));
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    if (member_) member_->Stop();
    if (leader_) leader_->Stop();
    std::filesystem::remove_all(dir_);
    StoreTest::TearDown();
  }

  // A server of the program's routes on `ip` whose node env file names
  // `ip`; its peers' API port is `api_port` (0: the port it listens on).
  std::unique_ptr<httpserver::Server> Start(const std::string& ip, int api_port) {
    const std::string env_file = (dir_ / (ip + ".env")).string();
    std::ofstream(env_file, std::ios::trunc)
        << "NODE_IP=" << ip << "\nNODE_TYPE=server\nVerification_Code=\n";
    // No unit of the machine is ever asked about or changed.
    config::PlatformCommands platform;
    platform.Systemctl = (dir_ / "no-systemctl").string();
    platform.Sudo = "";
    auto routes = NewApiRoutes(platform, nullptr, {.env_file = env_file, .api_port = api_port});
    EXPECT_TRUE(routes) << routes.error();
    if (!routes) return nullptr;
    auto server = httpserver::Server::Start(std::move(*routes), ip + ":0", "replay-api");
    EXPECT_TRUE(server) << server.error();
    return server ? std::move(*server) : nullptr;
  }

  std::string Run(const Step& step) {
    const httpserver::Server* server = step.to == To::kLeader ? leader_.get() : member_.get();
    const std::string ip = step.to == To::kLeader ? kLeaderIp : kMemberIp;
    std::vector<std::pair<std::string, std::string>> headers;
    if (!step.who.empty()) headers.emplace_back("Authorization", "Bearer " + tokens_[step.who]);
    if (step.forwarded_mark) headers.emplace_back("X-Duzed-Quellith-Forwarded", "true");
    const std::string target =
        std::string(router::kApiPrefix) + step.path + (step.query.empty() ? "" : "?" + step.query);
    const auto reply =
        router::testing::Call(ip, server->port(), step.method, target, headers, step.body, ip);
    return "status " + std::to_string(reply.status) + "\n" + normalise_(reply.body) + "\n";
  }

  void Act(const std::string& title, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      replies_.push_back(
          {"### " + title + " #" + std::to_string(replies_.size() + 1) + ": " + Show(step),
           Run(step)});
    }
  }

  std::map<std::string, std::string> tokens_;
  Normaliser normalise_;
  std::filesystem::path dir_;
  std::unique_ptr<httpserver::Server> leader_, member_;
  std::vector<std::pair<std::string, std::string>> replies_;
};

std::vector<std::pair<std::string, std::string>> ReadRecording(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("### ")) {
      entries.push_back({line, ""});
    } else if (!entries.empty()) {
      entries.back().second += line + "\n";
    }
  }
  return entries;
}

TEST_P(WireReplayTest, RepliesMatchTheRecording) {
  leader_ = Start(kLeaderIp, 0);
  ASSERT_TRUE(leader_);
  normalise_.Port(leader_->port(), "leader");
  // Alone, the leader's server answers every route from its own store.
  Act("alone", AccessSweep());
  Act("alone", AdminSweep());
  Act("alone", LocalScript());

  // A networking of two servers over the same store: the leader listens on
  // the port that every server of the networking shares.
  for (auto [ip, order] : {std::pair{kLeaderIp, 0}, std::pair{kMemberIp, 1}}) {
    ASSERT_TRUE(database::NetworkingNodes().CreateOrUpdate(router::testing::Member(ip, order)));
  }
  member_ = Start(kMemberIp, leader_->port());
  ASSERT_TRUE(member_);
  normalise_.Port(member_->port(), "member");
  Act("member", MemberScript());

  leader_->Stop();
  leader_.reset();
  Act("leader gone", LeaderGoneScript());

  std::string recorded;
  for (const auto& [title, reply] : replies_) recorded += title + "\n" + reply;
  if (const char* record = std::getenv("QUELLITH_RECORD_WIRE"); record && *record == '1') {
    std::ofstream(kRecording, std::ios::trunc) << recorded;
    GTEST_SKIP() << "recorded " << replies_.size() << " replies to " << kRecording;
  }
  std::ifstream in(kRecording);
  ASSERT_TRUE(in) << kRecording << " is missing; record it with QUELLITH_RECORD_WIRE=1";
  std::stringstream text;
  text << in.rdbuf();
  const auto expected = ReadRecording(text.str());
  ASSERT_EQ(expected.size(), replies_.size()) << "the script and the recording differ in length";
  for (size_t i = 0; i < replies_.size(); ++i) {
    EXPECT_EQ(replies_[i].first, expected[i].first) << "the script changed at entry " << i + 1;
    EXPECT_EQ(replies_[i].second, expected[i].second) << replies_[i].first;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, WireReplayTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::apiserver_app
