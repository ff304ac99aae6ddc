#include "pkg/database/networking_actions/networking_actions.h"

#include <fmt/format.h>

#include <charconv>

namespace quellith::database {
namespace {

// An integer condition value: an integer, or a decimal text.
Result<int64_t> IntCondition(std::string_view key, const db::CondValue& value) {
  if (const auto* n = std::get_if<int64_t>(&value)) return *n;
  if (const auto* text = std::get_if<std::string>(&value)) {
    int64_t n = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, n);
    if (ec == std::errc() && ptr == end && !text->empty()) return n;
  }
  return std::unexpected(
      fmt::format("condition {}={} must be an integer", key, db::FormatCondValue(value)));
}

}  // namespace

const ActionJournal& NetworkingActions() {
  static const ActionJournal table(db::TableSpec{
      .name = "networking_actions",
      .collection = "networking-actions",
      .natural_key = {"action", "version"},
      .order_by = "`version` DESC, `id` ASC",
      .clear_failed_format = "clear {} tables from database failed, {}",
  });
  return table;
}

Outcome ActionJournal::Sync(DBNetworkingAction& row) const {
  // An action already held stays as it is.
  auto held = InsertUnlessKeyExists(row);
  if (!held) return ErrorOf(held);
  return {};
}

Result<std::vector<DBNetworkingAction>> ActionJournal::Get(
    const db::Conditions& conditions) const {
  std::optional<int64_t> version;
  std::optional<std::string> created_time;
  std::optional<int64_t> limit;
  if (auto it = conditions.find("version"); it != conditions.end()) {
    auto n = IntCondition(it->first, it->second);
    if (!n) return ErrorOf(n);
    version = *n;
  }
  if (auto it = conditions.find("created_time"); it != conditions.end()) {
    const auto* text = std::get_if<std::string>(&it->second);
    if (text == nullptr || !text->empty()) {
      auto stored = db::TimeConditionValue(it->first, it->second);
      if (!stored) return ErrorOf(stored);
      created_time = std::move(*stored);
    }
  }
  if (auto it = conditions.find("limit"); it != conditions.end()) {
    auto n = IntCondition(it->first, it->second);
    if (!n) return ErrorOf(n);
    limit = *n;
  }

  db::Query query = NewQuery();
  query.OrderBy(spec().order_by);
  if (!version && !created_time && !limit) {
    // The newest action alone.
    auto newest = First(std::move(query));
    if (!newest) return ErrorOf(newest);
    if (!*newest) return std::unexpected(std::string(db::kRecordNotFound));
    return std::vector<DBNetworkingAction>{std::move(**newest)};
  }
  if (limit != -1) {
    if (version) {
      if (auto added = query.Compare("version", ">=", db::Value::Int(*version)); !added) {
        return ErrorOf(added);
      }
    }
    if (created_time) {
      if (auto added = query.Compare("created_time", ">=", db::Value::Text(*created_time));
          !added) {
        return ErrorOf(added);
      }
    }
    if (limit && *limit >= 0) query.Limit(*limit);
  }
  return Find(query);
}

}  // namespace quellith::database
