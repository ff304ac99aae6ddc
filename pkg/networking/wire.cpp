#include "pkg/networking/wire.h"

#include "pkg/api/v1/json_codec.h"

QL_JSON_INSTANTIATE(quellith::networking::ActionRecord);
QL_JSON_INSTANTIATE(quellith::networking::NetworkingSyncInfo);

namespace quellith::networking {

namespace {
constexpr std::string_view kMaskedCode = "***";
}  // namespace

std::string SyncInfoJson(const NetworkingSyncInfo& info) { return v1::ToJson(info); }

std::string ActionJson(const ActionRecord& action) { return v1::ToJson(action); }

Result<ActionRecord> ParseAction(std::string_view text) { return v1::FromJson<ActionRecord>(text); }

std::string NodesLogJson(const std::vector<v1::NodeCommon>& nodes) {
  std::vector<v1::NodeCommon> masked = nodes;
  for (auto& node : masked) {
    if (!node.VerificationCode.empty()) node.VerificationCode = kMaskedCode;
  }
  return v1::ToJson(masked);
}

}  // namespace quellith::networking
