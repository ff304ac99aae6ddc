#include "test/multinode/gathering/stand_in_member.h"

#include <nlohmann/json.hpp>

#include "util/httpserver/server.h"
#include "util/restful/peer_proof.h"

namespace quellith::testbed {

using nlohmann::json;

namespace {

constexpr std::string_view kApiPrefix = "/duzed-quellith/api/";
// The forged rows of one reply go out as blocks of about this size.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

struct TypeRoute {
  std::string type;
  std::string group;  // the route group of its listing
};

const std::vector<TypeRoute>& Routes() {
  static const std::vector<TypeRoute> routes = {{"nodes", "resources"}, {"devices", "resources"},
                                                {"tasks", "resources"}, {"secrets", "oauth"},
                                                {"users", "oauth"},     {"tokens", "oauth"},
                                                {"emails", "alert"}};
  return routes;
}

// A JSON text as the contents of a JSON string (without its quotes).
std::string Escaped(const std::string& text) {
  const std::string quoted = json(text).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::string Envelope(std::string_view data) {
  return std::string(R"({"code":0,"success":true,"message":"","data":)") + std::string(data) +
         R"(,"duration":""})";
}

// The i-th forged row of the type: rows of the other nodes and rows without
// the key they are stored by, taken in turn.
json ForgedRow(const std::string& type, std::size_t i, const StandInOptions& options) {
  const std::string forged(kForged);
  const std::string& other = options.others[(i / 2) % options.others.size()];
  const bool keyless = i % 2 == 1;
  const std::string n = std::to_string(i);
  if (type == "nodes")
    return {{"ip", keyless ? "" : other},
            {"nodeType", "server"},
            {"status", "Failed"},
            {"reason", forged},
            {"message", forged}};
  if (type == "devices")
    return {{"uuid", keyless ? "" : forged + "-" + n},
            {"ip", keyless ? options.ip : other},
            {"status", "Running"},
            {"reason", forged}};
  if (type == "tasks")
    return {{"name", keyless ? "" : forged + "-" + n},
            {"hostIp", keyless ? options.ip : other},
            {"state", "Running"},
            {"reason", forged},
            {"jobName", forged}};
  if (type == "secrets") return {{"secret", ""}, {"version", 1000 + i}};
  if (type == "users") return {{"userName", ""}, {"passwordHash", forged + "-" + n}};
  if (type == "tokens") {
    // The name "t" and either key missing, or both.
    switch (i % 3) {
      case 0:
        return {{"name", "t"}, {"userName", ""}, {"token", ""}};
      case 1:
        return {{"name", "t"}, {"userName", ""}, {"token", forged + "-" + n}};
      default:
        return {{"name", "t"}, {"userName", std::string(kStandInUser)}, {"token", ""}};
    }
  }
  // emails: one row is all the leader merges; the rest are ballast.
  return {{"server", "localhost"}, {"port", 465}, {"receviers", "[]"}, {"cc_receviers", "[]"}};
}

// The stand-in's own rows that the leader may take.
json OwnRows(const std::string& type, const StandInOptions& options) {
  if (type == "nodes")
    return json::array({{{"ip", options.ip}, {"nodeType", "server"}, {"status", "Running"}}});
  if (type == "devices")
    return json::array(
        {{{"uuid", std::string(kStandInDevice)}, {"ip", options.ip}, {"status", "Running"}}});
  if (type == "users")
    return json::array(
        {{{"userName", std::string(kStandInUser)}, {"passwordHash", "stand-in-not-a-hash"}}});
  return json::array();
}

}  // namespace

// One type's replies, made once: the envelope's head with the own rows, a
// block of forged rows (and the same after a comma), and the tail.
struct StandInMember::Replies {
  struct Pieces {
    std::string head;
    std::shared_ptr<const std::string> block, comma_block, tail;
  };
  std::map<std::string, Pieces> pieces;
  StandInOptions options;
  mutable std::mutex mutex;
  std::map<std::string, Served> reads;
  std::map<std::string, int> pushes;

  // Blocks after the head until the reply holds about `bytes`.
  void Fill(const std::string& type, std::size_t bytes, httpserver::Response& response) const {
    const Pieces& p = pieces.at(type);
    std::vector<std::shared_ptr<const std::string>> rest = {p.block};
    for (std::size_t size = p.head.size() + p.block->size(); size + p.block->size() < bytes;
         size += p.comma_block->size())
      rest.push_back(p.comma_block);
    rest.push_back(p.tail);
    response.SetPieces(200, p.head, std::move(rest), "application/json");
  }
};

const std::vector<std::string>& StandInMember::Types() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> out;
    for (const auto& route : Routes()) out.push_back(route.type);
    return out;
  }();
  return types;
}

Result<std::unique_ptr<StandInMember>> StandInMember::Start(TestBed& bed, std::string_view node,
                                                            StandInOptions options) {
  if (options.others.empty()) return std::unexpected("the stand-in needs other nodes to forge");
  auto replies = std::make_shared<Replies>();
  replies->options = options;
  for (const auto& route : Routes()) {
    std::string block;
    for (std::size_t i = 0; block.size() < kBlockBytes; ++i) {
      if (i > 0) block += ',';
      block += Escaped(ForgedRow(route.type, i, options).dump());
    }
    const json own = OwnRows(route.type, options);
    std::string own_text;
    for (const json& row : own) own_text += Escaped(row.dump()) + ",";
    Replies::Pieces& p = replies->pieces[route.type];
    p.head = R"({"code":0,"success":true,"message":"","data":"[)" + own_text;
    p.block = std::make_shared<const std::string>(block);
    p.comma_block = std::make_shared<const std::string>("," + block);
    p.tail = std::make_shared<const std::string>(R"(]","duration":""})");
  }

  httpserver::Routes routes;
  const auto ok = [](httpserver::Response& response) {
    response.Set(200, Envelope(R"("done")"), "application/json");
  };
  const httpserver::HeadCheck proven = [](const httpserver::Request&, httpserver::Response&) {
    return httpserver::Admission::kProven;
  };
  routes.Handle(
      "GET", std::string(restful::kServerProofPath),
      [proof = std::make_shared<const restful::PeerProof>(options.admin_password), ip = options.ip](
          const httpserver::Request& request, httpserver::Response& response) {
        auto answer = proof->Answer(request.Header(restful::kProofNonceHeader).value_or(""), ip);
        if (answer) response.headers.emplace_back(restful::kProofAnswerHeader, *answer);
        response.Set(200, Envelope(R"("proven")"), "application/json");
      });
  for (const auto& route : Routes()) {
    const std::string base = std::string(kApiPrefix) + route.group + "/" + route.type;
    routes.Handle("GET", base,
                  [replies, type = route.type](const httpserver::Request& request,
                                               httpserver::Response& response) {
                    // The fetch of its administrator token.
                    if (type == "tokens" && request.Query("password")) {
                      const json rows = json::array({{{"token", std::string(kStandInAdminToken)}}});
                      response.Set(200, Envelope(json(rows.dump()).dump()), "application/json");
                      return;
                    }
                    bool huge = false;
                    {
                      std::lock_guard lock(replies->mutex);
                      Served& served = replies->reads[type];
                      huge = served.huge == served.within;
                      ++(huge ? served.huge : served.within);
                    }
                    replies->Fill(
                        type, huge ? replies->options.huge_bytes : replies->options.within_bytes,
                        response);
                  });
  }
  for (const char* pushed :
       {"resources/jobs", "oauth/secrets", "oauth/users", "oauth/tokens", "alert/emails",
        "resources/nodes", "resources/devices", "resources/tasks"}) {
    const std::string base = std::string(kApiPrefix) + pushed;
    const std::string type = base.substr(base.rfind('/') + 1);
    routes.Handle(
        "POST", base + "/sync",
        [replies, ok, type](const httpserver::Request&, httpserver::Response& response) {
          {
            std::lock_guard lock(replies->mutex);
            ++replies->pushes[type];
          }
          ok(response);
        },
        proven);
    routes.Handle(
        "POST", base + "/delete",
        [ok](const httpserver::Request&, httpserver::Response& response) { ok(response); }, proven);
  }

  httpserver::Limits limits;
  limits.max_body_bytes = std::size_t{64} << 20;
  limits.max_bodies_in_flight = std::size_t{128} << 20;
  limits.workers = 4;
  limits.io_threads = 2;
  std::unique_ptr<StandInMember> member(new StandInMember(replies));
  Result<std::unique_ptr<httpserver::Server>> server = std::unexpected(std::string("not started"));
  auto entered = bed.RunInNode(node, [&] {
    server = httpserver::Server::Start(
        std::move(routes), options.ip + ":" + std::to_string(kApiPort), "stand-in", limits);
  });
  if (!entered) return ErrorOf(entered);
  if (!server) return ErrorOf(server);
  member->server_ = std::move(*server);
  return member;
}

StandInMember::StandInMember(std::shared_ptr<Replies> replies) : replies_(std::move(replies)) {}

StandInMember::~StandInMember() {
  if (server_) server_->Stop();
}

std::map<std::string, StandInMember::Served> StandInMember::Reads() const {
  std::lock_guard lock(replies_->mutex);
  return replies_->reads;
}

std::map<std::string, int> StandInMember::Pushes() const {
  std::lock_guard lock(replies_->mutex);
  return replies_->pushes;
}

}  // namespace quellith::testbed
