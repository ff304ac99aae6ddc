#include "cmd/apiserver/app/router/networking/params/params.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/api/v1/validation.h"
#include "util/common/query_int.h"
#include "util/continuous-ip/continuous_ip.h"
#include "util/result/echo.h"

namespace quellith::router::networking {
namespace {

std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }

// The first value of a key (keys come with at least one value).
const std::string& First(const std::vector<std::string>& values) {
  static const std::string kNone;
  return values.empty() ? kNone : values.front();
}

// The key and its values as a bracketed list, each cut: "unsupport params
// k=[a b]".
std::string Unsupported(const std::string& key, const std::vector<std::string>& values) {
  return fmt::format("unsupport params {}={}", Echo(key),
                     Echo(fmt::format("[{}]", fmt::join(values, " "))));
}

}  // namespace

Result<db::Conditions> parseGetActionsParams(const restful::QueryValues& query) {
  db::Conditions conditions;
  for (const auto& [key, values] : query) {
    if (key == "limit" || key == "version") {
      auto number = util::ParseQueryInt(First(values));
      if (!number) {
        return Fail(fmt::format("input param {0} error, {0} must int type, error={1}", Echo(key),
                                number.error()));
      }
      conditions[key] = *number;
    } else if (key == "created_time") {
      conditions[key] = First(values);
    } else {
      return Fail(Unsupported(key, values));
    }
  }
  return conditions;
}

Result<db::Conditions> parseGetNetworkingNodesParams(const restful::QueryValues& query) {
  db::Conditions conditions;
  for (const auto& [key, values] : query) {
    const std::string& value = First(values);
    if (key == "ip") {
      if (auto valid = v1::ValidationIP(value); !valid) {
        return Fail(fmt::format("validation params ip error, {}", valid.error()));
      }
      conditions[key] = value;
    } else if (key == "order") {
      auto order = util::ParseQueryInt(value);
      if (!order) {
        return Fail(
            fmt::format("input param order error, order must int type, error {}", order.error()));
      }
      conditions[key] = *order;
    } else if (key == "status") {
      // The member table keeps states as texts; 0 and 1 select through its
      // readiness condition rather than being compared with the text.
      auto status = util::ParseQueryInt(value);
      if (status && *status != 0 && *status != 1) {
        status = std::unexpected(fmt::format("status={} is neither 0 nor 1", *status));
      }
      if (!status) {
        return Fail(fmt::format("input param status error, status must int type [0, 1], error {}",
                                status.error()));
      }
      conditions["ui-status"] = std::string(*status == 0 ? "running" : "failed");
    } else if (key == "node_type") {
      if (auto valid = v1::ValidationNodeType(value); !valid) {
        return Fail(fmt::format("validation params node_type error, {}", valid.error()));
      }
      conditions[key] = value;
    } else if (key == "structured-data") {
      conditions[key] = value;
    } else if (key != "user-name") {
      return Fail(Unsupported(key, values));
    }
  }
  return conditions;
}

Result<std::vector<v1::Node>> getContinuousNodes(const restful::QueryValues& query) {
  auto value = [&query](const char* key) -> std::optional<std::string> {
    auto found = query.find(key);
    if (found == query.end()) return std::nullopt;
    return First(found->second);
  };
  const auto start = value("node-ip");
  if (!start)
    return Fail("please input params node-ip, which node will been start add to networking.");
  // The command-line client sends the key empty when its flag is not given.
  std::string node_type = value("node-type").value_or("");
  if (node_type.empty()) node_type = std::string(v1::kNodeTypeServer);
  if (auto valid = v1::ValidationNodeType(node_type); !valid) return Fail(valid.error());
  const std::string mask = value("subnet-mask").value_or("");
  int64_t count = 1;
  if (const auto num = value("node-num")) {
    auto parsed = util::ParseQueryInt(*num);
    if (!parsed) {
      return Fail(
          fmt::format("input params node-num type failed, please input int, {}", parsed.error()));
    }
    count = *parsed;
  }
  if (count < 0 || count > kMaxNodesPerRequest) {
    return Fail(fmt::format("input params node-num={} out of range, please input int in [0, {}].",
                            count, kMaxNodesPerRequest));
  }
  auto addresses = continuous_ip::GenContinuousIPs(*start, mask, static_cast<int>(count));
  if (!addresses) return Fail(std::move(addresses.error()));
  std::vector<v1::Node> nodes;
  nodes.reserve(addresses->size());
  for (std::string& ip : *addresses)
    nodes.push_back(v1::Node{.IP = std::move(ip), .NodeType = node_type});
  return nodes;
}

std::optional<std::string> ActingUser(const restful::QueryValues& query) {
  auto found = query.find("user");
  if (found == query.end()) return std::nullopt;
  return First(found->second);
}

}  // namespace quellith::router::networking
