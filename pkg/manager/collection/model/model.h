// The model collector: which models the node's inference server holds and
// in which state, from its repository index.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "util/restful/client.h"
#include "util/result/result.h"

namespace quellith::model {

// One entry of the repository index. Read from any JSON object: the keys
// "name", "version" and "state" are matched without regard to case, every
// other key (such as "reason") is ignored.
struct Model {
  using Self = Model;
  std::string Name;
  std::string Version;
  std::string State;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"), QL_FIELD(Version, "version"),
                      QL_FIELD(State, "state")};
  }
  // Loaded and serving: the state is "READY", exactly.
  bool Ready() const { return State == "READY"; }
  friend bool operator==(const Model&, const Model&) = default;
};

// The path of the repository index on the model server.
inline constexpr std::string_view kRepositoryIndexPath = "/v2/repository/index";

// Reads a repository index reply: a JSON array of entries, in its order;
// "null" is an empty list. Anything else fails with "parse models error,
// <codec's error>".
Result<std::vector<Model>> ParseModels(std::string_view body);

// Asks the model server at ip:port (IPv6 literals are bracketed) for its
// repository index: a POST of kRepositoryIndexPath on a new connection,
// with no body and no header of its own, ended within restful::kCallTimeout
// (or the options' deadline) whatever the server does, the reply capped at
// restful::kMaxReplyBytes and read whatever its HTTP status. A failed
// exchange is returned unchanged (restful::RoundTrip's texts); a reply that
// is not an index fails as ParseModels does. Never throws.
Result<std::vector<Model>> CollectModelInfo(std::string_view ip, int port,
                                            const restful::CallOptions& options = {});

}  // namespace quellith::model
