#include "pkg/database/actions/actions.h"

#include <fmt/format.h>

#include <charconv>

namespace quellith::database {
namespace {

// A decimal integer with an optional sign, nothing else.
Result<int64_t> ParseDecimal(std::string_view text) {
  const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  const std::string_view digits = text.substr(sign);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  // from_chars takes a leading '-' but not a '+'.
  const std::string_view number = text[0] == '+' ? digits : text;
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc() || end != number.data() + number.size()) {
    return std::unexpected(fmt::format("parsing \"{}\": value out of range", text));
  }
  return n;
}

// "true" / "false" or a truth value select the synced or the unsynced rows.
// Another value is refused rather than compared: the two stores would read
// it differently (MySQL turns most texts into 0, SQLite matches nothing).
db::KeyRule SyncedFlag() {
  return [](db::Query& q, std::string_view key, const db::CondValue& value,
            const db::Conditions&) -> Outcome {
    std::optional<bool> flag;
    if (const auto* b = std::get_if<bool>(&value)) flag = *b;
    if (const auto* t = std::get_if<std::string>(&value)) {
      if (*t == "true") flag = true;
      if (*t == "false") flag = false;
    }
    if (!flag) return std::unexpected(db::UnsupportedParam(key, value));
    return q.Equal("synced", *flag);
  };
}

// At most n rows (0 gives none); a negative n means no limit.
db::KeyRule RowLimit() {
  return [](db::Query& q, std::string_view, const db::CondValue& value,
            const db::Conditions&) -> Outcome {
    Result<int64_t> n;
    if (const auto* i = std::get_if<int64_t>(&value)) {
      n = *i;
    } else if (const auto* t = std::get_if<std::string>(&value)) {
      n = ParseDecimal(*t);
    } else {
      n = std::unexpected(
          fmt::format("parsing \"{}\": invalid syntax", db::FormatCondValue(value)));
    }
    if (!n) return std::unexpected("params limit convert string to int failed, " + n.error());
    q.Limit(*n);
    return {};
  };
}

// The version column holds integers: a decimal text is compared as its
// number; any other text names no version, so it matches no row (in both
// stores alike).
db::KeyRule VersionEqual() {
  return [](db::Query& q, std::string_view, const db::CondValue& value,
            const db::Conditions&) -> Outcome {
    if (const auto* t = std::get_if<std::string>(&value)) {
      auto n = ParseDecimal(*t);
      if (!n) {
        q.Where("1 = 0");
        return {};
      }
      return q.Equal("resource_version", *n);
    }
    return q.Equal("resource_version", value);
  };
}

db::KeyRules ActionGetKeys() {
  db::KeyRules keys;
  for (const char* column : {"kind", "name", "action", "field_path"}) {
    keys.emplace(column, db::Equal(column));
  }
  keys.emplace("resource_version", VersionEqual());
  keys.emplace("synced", SyncedFlag());
  keys.emplace("limit", RowLimit());
  keys.emplace("content", db::Fuzzy("content"));
  // The table has no labels column; the labels an action carries stand in
  // its content (a label change's content is the labels' JSON object), so a
  // labels search looks there.
  keys.emplace("labels", db::Fuzzy("content"));
  keys.emplace("condition", db::Accept());
  return keys;
}

}  // namespace

const db::Table<DBResourceAction>& Actions() {
  static const db::Table<DBResourceAction> table(db::TableSpec{
      .name = "resource_actions",
      .collection = "actions",
      // `id` only breaks ties: actions stored at the same instant keep the
      // order in which they were stored.
      .order_by = "`created_at` ASC, `id` ASC",
      .get_keys = ActionGetKeys(),
      .refuse_unknown_get_keys = true,
  });
  return table;
}

}  // namespace quellith::database
