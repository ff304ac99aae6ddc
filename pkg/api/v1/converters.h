// Text converters: structured values to the JSON text that tables store and
// log lines show, and back.
//
// Two failure styles. Those returning std::expected give the error to the
// caller, the fixed text wrapping the codec's error. Those returning a plain
// text log the failure and yield "" (callers store or send that empty text).
// No converter throws.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::v1 {

// Failure: "convert lists to string error, <cause>".
Result<std::string> ConvertLists2String(const std::vector<std::string>& lists);
// Failure: "convert string to lists error, <cause>".
Result<std::vector<std::string>> ConvertString2Lists(std::string_view text);

// "{}" for an empty map, "null" for an absent one, keys sorted. Logs at
// error level "convert labels to string failed, <cause>" on failure.
std::string ConvertLabels2String(const std::optional<Labels>& labels);
// Failure (the empty text too): "convert labels string to map failed, <cause>".
Result<Labels> ConvertString2Labels(std::string_view text);

// Logs at error level "convert nodes to string error <cause>" on failure.
std::string ConvertNodes2String(const std::vector<Node>& nodes);

// Logs at error level "ResourceSets to String failed by panic, Recovered
// from panic while parsing JSON: <cause>" when the encoder fails.
std::string String(const ResourceSets& resources);
// Failure: "convert string to resources failed, <cause>".
Result<ResourceSets> ConvertString2Resource(std::string_view text);

// Logs at info level "convert restriction condition to string failed, <cause>".
std::string ConvertRestriction2String(const std::vector<Restriction>& restrictions);
// Failure: "convert string to restriction failed, <cause>".
Result<std::vector<Restriction>> ConvertString2Restriction(std::string_view text);

// Failure: "convert job tolerations to string failed, <cause>".
Result<std::string> ConvertTolerations2String(const Labels& tolerations);
// An absent text gives no map and no error. Failure: "convert string to
// restriction failed, <cause>" (the tolerations share the restrictions' text).
Result<std::optional<Labels>> ConvertStringTolerations(const std::optional<std::string>& text);

// Logs at error level "ResourcesUtil to String failed by panic, Recovered
// from panic while parsing JSON: <cause>" when the encoder fails.
std::string String(const ResourcesUtil& utilization);
// Failure: the codec's error text, unchanged.
Result<ResourcesUtil> ConvertString2ResourcesUtil(std::string_view text);

// The JSON array text of the model names, in order: "[]" for an empty list,
// "null" for none. Failure: "convert models to string error, <cause>".
Result<std::string> ConvertModels2String(const std::optional<std::vector<std::string>>& names);

// A resource action's content: nothing, a list of keys or a map of texts.
using SliceOrMap = std::variant<std::monostate, std::vector<std::string>, Labels>;
// "", "nil", "null" and "all" give nothing; otherwise a JSON array of texts
// gives the list ("[]" an empty one), else a JSON object of texts the map
// ("{}" an empty one). Anything else fails with "string cannot convert to
// []string or map[string]string.".
Result<SliceOrMap> ConvertString2SliceOrMap(std::string_view text);

// Failure: "convert string to models error, <cause>".
Result<std::vector<std::string>> ConvertString2Models(std::string_view text);

// Failure: "convert scheduleResult info to string failed, <cause>".
Result<std::string> ConvertScheduleInfo2String(const std::vector<ScheduleInfo>& schedule);
// Failure: "convert string to scheduleResult info failed, <cause>".
Result<std::vector<ScheduleInfo>> ConvertString2ScheduleInfoList(std::string_view text);

// Logs at error level "Owner to String failed by panic, Recovered from panic
// while parsing JSON: <cause>" when the encoder fails.
std::string String(const Owner& owner);
// Failure: "convert string to owner failed, <cause>".
Result<Owner> ConvertString2Owner(std::string_view text);

// Logs at info level "convert resource actions to string failed, <cause>".
std::string String(const ResourceAction& action);

// The object with "ip" and "node_type"; "" on failure, nothing logged.
std::string String(const Node& node);
// The String of the member's Node: only "ip" and "node_type".
std::string String(const NodeCommon& member);

}  // namespace quellith::v1
