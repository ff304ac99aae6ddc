// A member of the bed's networking that answers the leader's gathering as
// no honest API server would: every record read gets a valid reply, either
// far beyond what one read of the leader may take (tens of MiB, rows by the
// hundred thousand) or within it, and both hold rows the leader must refuse
// (users and tokens without their key, node, device and task rows of the
// other nodes, secrets without their text), beside a few well-formed rows of
// its own that the leader may take. Pushes and deletes to it are answered
// as done. It runs on threads of the test process inside the node's
// namespace, on the API server port; the replies' bodies are a few shared
// blocks sent again and again, so the test process holds little of them.
// Include from tests only.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "test/multinode/testbed.h"
#include "util/result/result.h"

namespace quellith::httpserver {
class Server;
}

namespace quellith::testbed {

// What the stand-in's forged rows carry where a row has room for it (node
// and device reasons, device UUIDs and task names start with it).
inline constexpr std::string_view kForged = "forged-by-stand-in";
// The stand-in's own rows that a leader may take.
inline constexpr std::string_view kStandInUser = "stand-in-user";
inline constexpr std::string_view kStandInDevice = "stand-in-device-0";
// The administrator token it hands out for itself.
inline constexpr std::string_view kStandInAdminToken = "stand-in-admin-token";

struct StandInOptions {
  std::string ip;                   // the stand-in's own address (its node's)
  std::vector<std::string> others;  // the other nodes, whose rows it forges
  // The two sizes of its replies, taken in turn by each record type's reads:
  // the first read of a type gets a huge one, the second one within the
  // limit, and so on.
  std::size_t huge_bytes = std::size_t{45} << 20;
  std::size_t within_bytes = std::size_t{512} << 10;
  // The networking's administrator password, which a member holds: the
  // stand-in proves it as the API server does before it is sent a token.
  std::string admin_password = std::string(kAdminPassword);
};

class StandInMember {
 public:
  // Serves on `options.ip`:kApiPort inside the node's namespace. Fails when
  // the namespace cannot be entered or the port cannot be bound.
  static Result<std::unique_ptr<StandInMember>> Start(TestBed& bed, std::string_view node,
                                                      StandInOptions options);
  ~StandInMember();  // stops serving
  StandInMember(const StandInMember&) = delete;
  StandInMember& operator=(const StandInMember&) = delete;

  // The record types it answers, as the gathering names them.
  static const std::vector<std::string>& Types();

  struct Served {
    int huge = 0;    // reads answered with a reply beyond the limit
    int within = 0;  // reads answered within it
  };
  // Reads answered so far, per record type.
  std::map<std::string, Served> Reads() const;
  // Pushes (sync requests) answered so far, per record type.
  std::map<std::string, int> Pushes() const;

 private:
  struct Replies;
  explicit StandInMember(std::shared_ptr<Replies> replies);
  std::shared_ptr<Replies> replies_;
  std::unique_ptr<httpserver::Server> server_;
};

}  // namespace quellith::testbed
