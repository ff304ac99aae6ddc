#include "util/patch/patch.h"

#include <fmt/core.h>

#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace quellith::patch {

std::string ContentTypeError(std::string_view type) {
  return fmt::format(
      "action's content type={} is not supported, only support string \"null\" or \"nil\" or "
      "\"all\", []string or map[string]string.",
      type);
}

namespace detail {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kDeleteAllPrefix = "delete object all key by path failed, ";

// Far deeper than any label content nests. Items of a list are compared and
// shown through their JSON text, which is written level by level; content
// nested without bound could otherwise exhaust the stack.
constexpr int kMaxDepth = 1000;

// A list item as the updater compares it: texts, numbers and truth values as
// themselves, null as no value, nested lists and objects as their JSON.
std::any ItemValue(const Json& item) {
  if (item.is_string()) return item.get<std::string>();
  if (item.is_boolean()) return item.get<bool>();
  if (item.is_number()) return item.get<double>();
  if (item.is_null()) return {};
  return v1::RawJson{item.dump()};
}

// The list as "[a b c]", each item in its plain text form.
std::string ListText(const Json& list) {
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) text += ' ';
    if (list[i].is_string()) {
      text += list[i].get<std::string>();
    } else if (list[i].is_null()) {
      text += "<nil>";
    } else {
      text += list[i].dump();
    }
  }
  return text + "]";
}

Result<PatchStep> deleteAllKeys(const Operation& op) {
  if (op != pathstruct::kOperationDelete) {
    return std::unexpected(std::string(kDeleteAllPrefix) +
                           "action operation must equal \"delete\".");
  }
  return PatchStep{std::any{}, op, true};
}

Result<PatchStep> ListStep(const Json& list, const Operation& op) {
  if (op != pathstruct::kOperationDelete) {
    return std::unexpected(fmt::format(
        "delete object keys={} by path failed, input params is slice, but operation={} is not "
        "delete.",
        ListText(list), op));
  }
  bool all_texts = true;
  for (const Json& item : list) all_texts = all_texts && item.is_string();
  if (all_texts) return PatchStep{list.get<std::vector<std::string>>(), op};
  std::vector<std::any> items;
  items.reserve(list.size());
  for (const Json& item : list) items.push_back(ItemValue(item));
  return PatchStep{std::move(items), op};
}

Result<PatchStep> MapStep(const Json& object, const Operation& op) {
  std::map<std::string, std::string> pairs;
  for (const auto& [key, item] : object.items()) {
    if (!item.is_string()) return std::unexpected(ContentTypeError("map[string]interface {}"));
    pairs.emplace(key, item.get<std::string>());
  }
  if (op == pathstruct::kOperationDelete) {
    std::vector<std::string> keys;
    keys.reserve(pairs.size());
    for (const auto& [key, unused] : pairs) keys.push_back(key);
    return PatchStep{std::move(keys), op};
  }
  return PatchStep{std::move(pairs), op};
}

// Parses the content; arrays and objects nested deeper than kMaxDepth are
// reported through `too_deep` (their contents are skipped, not kept). The
// parser itself keeps its nesting on the heap, so any depth is safe to read.
Json ParseBounded(std::string_view text, bool& too_deep) {
  too_deep = false;
  auto limit = [&too_deep](int enclosing, Json::parse_event_t event, Json&) {
    const bool opens =
        event == Json::parse_event_t::array_start || event == Json::parse_event_t::object_start;
    if (opens && enclosing >= kMaxDepth) too_deep = true;
    return !too_deep;
  };
  return Json::parse(text, limit, /*allow_exceptions=*/false);
}

}  // namespace

Result<PatchStep> PlanPatch(std::string_view field_path, const v1::RawJson& content,
                            const Operation& op) {
  if (field_path != kLabelsPath && field_path != kTaintsPath) {
    return std::unexpected(fmt::format("action's field path error, only support {}.", kLabelsPath));
  }
  if (content.empty()) return deleteAllKeys(op);
  bool too_deep = false;
  const Json parsed = ParseBounded(content.text, too_deep);
  if (too_deep) {
    return std::unexpected(
        ContentTypeError(fmt::format("nested deeper than {} levels", kMaxDepth)));
  }
  if (parsed.is_discarded()) return std::unexpected(ContentTypeError("invalid JSON"));
  if (parsed.is_null()) return deleteAllKeys(op);
  if (parsed.is_string()) {
    const auto& text = parsed.get_ref<const std::string&>();
    if (text == "nil" || text == "null" || text == "all") return deleteAllKeys(op);
    return std::unexpected(std::string(kDeleteAllPrefix) +
                           "content value must equal \"nil\" or \"null\" or \"all\".");
  }
  if (parsed.is_array()) return ListStep(parsed, op);
  if (parsed.is_object()) return MapStep(parsed, op);
  if (parsed.is_boolean()) return std::unexpected(ContentTypeError("bool"));
  return std::unexpected(ContentTypeError("float64"));
}

std::string UpdateFailure(const PatchStep& step, std::string_view cause) {
  if (step.delete_all) {
    return fmt::format("{}update struct by path failed, {}", kDeleteAllPrefix, cause);
  }
  return fmt::format("{} object field by path failed, {}", step.op, cause);
}

}  // namespace detail

}  // namespace quellith::patch
