#include "cmd/apiserver/app/router/resources/actions/action_check.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/facade.h"
#include "pkg/inside/kinds.h"
#include "util/log/log.h"
#include "util/patch/patch.h"

namespace quellith::router::actions {
namespace {

using Json = nlohmann::json;

// The content as decoded; the request's codec has already refused bodies
// nested beyond its depth limit.
Result<Json> ContentForm(const v1::RawJson& content) {
  if (content.empty()) return Json();
  Json parsed = Json::parse(content.text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(patch::ContentTypeError("invalid JSON"));
  return parsed;
}

// The labels or taints a map content sets are names: none may hold a
// control character. Other contents set no names.
Outcome CheckContentNames(const v1::ResourceAction& action) {
  auto content = ContentForm(action.Content);
  if (!content || !content->is_object()) return {};
  v1::Labels names;
  for (const auto& [key, value] : content->items()) {
    names.emplace(key, value.is_string() ? value.get<std::string>() : std::string());
  }
  const std::string field = action.FieldPath.empty() ? "content" : action.FieldPath;
  return v1::ValidateNameMap(field, names);
}

}  // namespace

Result<ActionBatch> ReadActionBatch(std::string_view body) {
  auto actions = v1::FromJson<std::vector<v1::ResourceAction>>(body);
  if (!actions) {
    return std::unexpected(fmt::format(
        "create resources actions failed, parse data to json error: {}", actions.error()));
  }
  ActionBatch batch;
  for (auto& action : *actions) {
    auto kind = inside::ConvertKind2InternalKind(action.Kind);
    if (!kind) {
      return std::unexpected(fmt::format(
          "create resources actions failed, convert user input kind error, {}", kind.error()));
    }
    action.Kind = *kind;
    if (auto names = CheckContentNames(action); !names) {
      return std::unexpected("create resources actions failed, " + names.error());
    }
    if (*kind == "Job") {
      batch.jobs.push_back(std::move(action));
    } else if (*kind == "Node") {
      batch.nodes[action.Name].push_back(std::move(action));
    } else if (*kind == "Device") {
      return std::unexpected(
          std::string("create resources actions failed, cannot alter devices resources."));
    } else if (*kind == "Task") {
      return std::unexpected(
          std::string("create resources actions failed, cannot alter tasks resources."));
    } else {
      return std::unexpected(std::string(
          "create resources actions failed, unsupport resources kind, kind must in [node, "
          "device, job, task]."));
    }
  }
  return batch;
}

Outcome checkActionContent(const v1::ResourceAction& action) {
  auto content = ContentForm(action.Content);
  if (!content) return ErrorOf(content);
  if (content->is_null() || content->is_array()) return {};
  if (content->is_object()) {
    const std::string& domain = v1::LabelDomain();
    for (const auto& [key, value] : content->items()) {
      if (key.find(domain) != std::string::npos) {
        return std::unexpected(fmt::format(
            "input labels' keys cannot include system default label's key prefix \"{}\".", domain));
      }
    }
    return {};
  }
  if (content->is_string()) {
    if (action.Action != "delete") {
      return std::unexpected(
          std::string("content's type error, only delete action support string type."));
    }
    const auto& text = content->get_ref<const std::string&>();
    if (text != "nil" && text != "null" && text != "all") {
      return std::unexpected(std::string(
          "content's value error, delete all action, content must equal \"nil\" or \"null\" or "
          "\"all\"."));
    }
    return {};
  }
  return std::unexpected(patch::ContentTypeError(content->is_boolean() ? "bool" : "float64"));
}

Outcome assumeUpdateNodes(const apiserver::Interface& api, const v1::ResourceAction& action) {
  auto listing = api.NodesAPI().Get(false, {{"ip", action.Name}});
  if (!listing) {
    return std::unexpected(fmt::format("get nodes info from database failed, {}", listing.error()));
  }
  if ((*listing)->raw_rows) return std::unexpected(std::string("assert nodes type failed."));
  const v1::NodeResource* stored = nullptr;
  for (const auto& node : (*listing)->items) {
    if (node.ObjectMeta.Name == action.Name) {
      stored = &node;
      break;
    }
  }
  if (stored == nullptr) {
    return std::unexpected(std::string("get nodes from database failed, nodes is nil."));
  }
  auto op = inside::ConvertAction2InternalOperation(action.Action);
  if (!op) return ErrorOf(op);
  v1::NodeResource copy = *stored;  // the trial never touches what is stored
  auto patched = patch::PatchContentToObjectByPath(&copy, action.FieldPath, action.Content, *op);
  if (!patched) {
    return std::unexpected(fmt::format("patch action to object failed, {}", patched.error()));
  }
  log::Info("Assume {} action success, action={}\n", *op, v1::String(action));
  return {};
}

Outcome checkActionInfo(const apiserver::Interface& api,
                        const std::vector<v1::ResourceAction>& actions) {
  for (const auto& action : actions) {
    if (action.FieldPath != patch::kLabelsPath && action.FieldPath != patch::kTaintsPath) {
      return std::unexpected(std::string(
          "unsupport fieldPath, now only to support alter \"metadata.labels\" field path."));
    }
    auto content = checkActionContent(action);
    if (!content) {
      return std::unexpected(fmt::format("check action's content failed, {}", content.error()));
    }
    auto assumed = assumeUpdateNodes(api, action);
    if (!assumed) {
      return std::unexpected(fmt::format("assume update node failed, {}", assumed.error()));
    }
  }
  return {};
}

}  // namespace quellith::router::actions
