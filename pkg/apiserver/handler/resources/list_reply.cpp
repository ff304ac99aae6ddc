#include "pkg/apiserver/handler/resources/list_reply.h"

#include <utility>
#include <variant>

#include "pkg/api/v1/datetime.h"

namespace quellith::resources {
namespace {

// An empty list of the kinds whose listing has always answered null.
constexpr const char* kNullList = R"({"numbers":0,"list":null})";

template <class Item>
ListReply Structured(const std::vector<Item>& items, bool null_when_empty) {
  if (items.empty() && null_when_empty) return ListReply{.raw_rows = false, .json = kNullList};
  v1::ListResponse<Item> reply;
  reply.Nums = static_cast<int>(items.size());
  reply.List = items;
  return ListReply{.raw_rows = false, .json = v1::ToJson(reply)};
}

}  // namespace

v1::RawJson ListReply::Data() const& { return v1::RawJson{raw_rows ? v1::ToJson(json) : json}; }

v1::RawJson ListReply::Data() && {
  return v1::RawJson{raw_rows ? v1::ToJson(json) : std::move(json)};
}

int64_t NewResourceVersion() { return v1::Time::Now().UnixMillis(); }

bool AsksForRawRows(const db::Conditions& conditions) {
  auto it = conditions.find("structured-data");
  if (it == conditions.end()) return false;
  const db::CondValue& value = it->second;
  if (const auto* text = std::get_if<std::string>(&value)) return *text == "false";
  if (const auto* flag = std::get_if<bool>(&value)) return !*flag;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    return list->size() == 1 && list->front() == "false";
  }
  return false;
}

ListReply NodesListReply(const std::vector<v1::NodeResource>& items) {
  return Structured(items, true);
}
ListReply DevicesListReply(const std::vector<v1::Device>& items) {
  return Structured(items, false);
}
ListReply JobsListReply(const std::vector<v1::Job>& items) { return Structured(items, true); }
ListReply TasksListReply(const std::vector<v1::Task>& items) { return Structured(items, true); }

}  // namespace quellith::resources
