#include "pkg/api/v1/converters.h"

#include "pkg/api/v1/json_nothrow.h"
#include "util/log/log.h"

namespace quellith::v1 {
namespace {

// Encodes for a "returns" converter: the fixed text wraps the cause.
template <class T>
Result<std::string> EncodeOr(const T& value, std::string_view wrap) noexcept {
  auto text = ToJsonNoThrow(value);
  if (text) return text;
  try {
    return std::unexpected(std::string(wrap) + text.error());
  } catch (...) {
    return std::unexpected(std::string());
  }
}

template <class T>
Result<T> DecodeOr(std::string_view text, std::string_view wrap) noexcept {
  auto value = FromJsonNoThrow<T>(text);
  if (value) return value;
  try {
    return std::unexpected(std::string(wrap) + value.error());
  } catch (...) {
    return std::unexpected(std::string());
  }
}

enum class Level { kInfo, kError, kNone };

// Encodes for a "logs" converter: a failure is logged as `wrap` followed by
// the cause, and gives "".
template <class T>
std::string EncodeOrLog(const T& value, Level level, std::string_view wrap) noexcept {
  auto text = ToJsonNoThrow(value);
  if (text) return std::move(*text);
  try {
    if (level == Level::kInfo) log::Info("{}{}", wrap, text.error());
    if (level == Level::kError) log::Error("{}{}", wrap, text.error());
  } catch (...) {
    // Nothing left to report through.
  }
  return std::string();
}

}  // namespace

Result<std::string> ConvertModels2String(const std::optional<std::vector<std::string>>& names) {
  return EncodeOr(names, "convert models to string error, ");
}

Result<SliceOrMap> ConvertString2SliceOrMap(std::string_view text) {
  if (text.empty() || text == "nil" || text == "null" || text == "all") return SliceOrMap{};
  if (auto list = FromJsonNoThrow<std::vector<std::string>>(text))
    return SliceOrMap{std::move(*list)};
  if (auto map = FromJsonNoThrow<Labels>(text)) return SliceOrMap{std::move(*map)};
  return std::unexpected(std::string("string cannot convert to []string or map[string]string."));
}

Result<std::string> ConvertLists2String(const std::vector<std::string>& lists) {
  return EncodeOr(lists, "convert lists to string error, ");
}

Result<std::vector<std::string>> ConvertString2Lists(std::string_view text) {
  return DecodeOr<std::vector<std::string>>(text, "convert string to lists error, ");
}

std::string ConvertLabels2String(const std::optional<Labels>& labels) {
  return EncodeOrLog(labels, Level::kError, "convert labels to string failed, ");
}

Result<Labels> ConvertString2Labels(std::string_view text) {
  return DecodeOr<Labels>(text, "convert labels string to map failed, ");
}

std::string ConvertNodes2String(const std::vector<Node>& nodes) {
  return EncodeOrLog(nodes, Level::kError, "convert nodes to string error ");
}

std::string String(const ResourceSets& resources) {
  return EncodeOrLog(
      resources, Level::kError,
      "ResourceSets to String failed by panic, Recovered from panic while parsing JSON: ");
}

Result<ResourceSets> ConvertString2Resource(std::string_view text) {
  return DecodeOr<ResourceSets>(text, "convert string to resources failed, ");
}

std::string ConvertRestriction2String(const std::vector<Restriction>& restrictions) {
  return EncodeOrLog(restrictions, Level::kInfo,
                     "convert restriction condition to string failed, ");
}

Result<std::vector<Restriction>> ConvertString2Restriction(std::string_view text) {
  return DecodeOr<std::vector<Restriction>>(text, "convert string to restriction failed, ");
}

Result<std::string> ConvertTolerations2String(const Labels& tolerations) {
  return EncodeOr(tolerations, "convert job tolerations to string failed, ");
}

Result<std::optional<Labels>> ConvertStringTolerations(const std::optional<std::string>& text) {
  if (!text) return std::optional<Labels>();
  auto labels = DecodeOr<Labels>(*text, "convert string to restriction failed, ");
  if (!labels) return ErrorOf(labels);
  return std::optional<Labels>(std::move(*labels));
}

std::string String(const ResourcesUtil& utilization) {
  return EncodeOrLog(
      utilization, Level::kError,
      "ResourcesUtil to String failed by panic, Recovered from panic while parsing JSON: ");
}

Result<ResourcesUtil> ConvertString2ResourcesUtil(std::string_view text) {
  return FromJsonNoThrow<ResourcesUtil>(text);
}

Result<std::vector<std::string>> ConvertString2Models(std::string_view text) {
  return DecodeOr<std::vector<std::string>>(text, "convert string to models error, ");
}

Result<std::string> ConvertScheduleInfo2String(const std::vector<ScheduleInfo>& schedule) {
  return EncodeOr(schedule, "convert scheduleResult info to string failed, ");
}

Result<std::vector<ScheduleInfo>> ConvertString2ScheduleInfoList(std::string_view text) {
  return DecodeOr<std::vector<ScheduleInfo>>(text,
                                             "convert string to scheduleResult info failed, ");
}

std::string String(const Owner& owner) {
  return EncodeOrLog(owner, Level::kError,
                     "Owner to String failed by panic, Recovered from panic while parsing JSON: ");
}

Result<Owner> ConvertString2Owner(std::string_view text) {
  return DecodeOr<Owner>(text, "convert string to owner failed, ");
}

std::string String(const ResourceAction& action) {
  return EncodeOrLog(action, Level::kInfo, "convert resource actions to string failed, ");
}

std::string String(const Node& node) { return EncodeOrLog(node, Level::kNone, ""); }

std::string String(const NodeCommon& member) { return String(member.Node); }

}  // namespace quellith::v1
