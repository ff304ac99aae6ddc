#include "util/db/query.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "pkg/api/v1/datetime.h"
#include "util/result/echo.h"

namespace quellith::db {

std::string FormatCondValue(const CondValue& value) {
  struct Visitor {
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const std::vector<std::string>& v) const {
      return fmt::format("[{}]", fmt::join(v, " "));
    }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(int64_t v) const { return fmt::to_string(v); }
  };
  return std::visit(Visitor{}, value);
}

std::string UnsupportedParam(std::string_view key, const CondValue& value) {
  return fmt::format("Unsupport params {}={}", Echo(key), Echo(FormatCondValue(value)));
}

// ---- Query

void Query::Where(std::string clause, std::vector<Value> args) {
  clauses_.push_back(std::move(clause));
  for (auto& a : args) args_.push_back(std::move(a));
}

Result<std::string> Query::Column(std::string_view column) const {
  if (table_->Find(column) < 0) {
    return std::unexpected(fmt::format("table {} has no column {}", table_->name, column));
  }
  return fmt::format("`{}`", column);
}

Value Query::Bind(std::string_view column, Value value) const {
  const int at = table_->Find(column);
  if (at >= 0 && table_->columns[at].secret) value.secret = true;
  return value;
}

Outcome Query::Equal(std::string_view column, const CondValue& value) {
  auto col = Column(column);
  if (!col) return ErrorOf(col);
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    if (list->empty()) {
      Where("1 = 0");
      return {};
    }
    std::string clause = *col + " IN (";
    std::vector<Value> args;
    for (std::size_t i = 0; i < list->size(); ++i) {
      clause += i == 0 ? "?" : ", ?";
      args.push_back(Bind(column, Value::Text((*list)[i])));
    }
    clause += ")";
    Where(std::move(clause), std::move(args));
    return {};
  }
  Value bound;
  if (const auto* text = std::get_if<std::string>(&value)) {
    bound = Value::Text(*text);
  } else if (const auto* flag = std::get_if<bool>(&value)) {
    bound = Value::Int(*flag ? 1 : 0);
  } else {
    bound = Value::Int(std::get<int64_t>(value));
  }
  Where(*col + " = ?", {Bind(column, std::move(bound))});
  return {};
}

namespace {

// The LIKE pattern "%<text>%" under ESCAPE '!'. The escape character itself
// is always escaped, "%" and "_" only when they stand for themselves; a
// backslash, which MySQL would otherwise take as its escape, stays plain.
std::string ContainsPattern(std::string_view text, Query::Wildcards wildcards, bool fold_ascii) {
  std::string out = "%";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '!' || (wildcards == Query::Wildcards::kLiteral && (c == '%' || c == '_'))) {
      out += '!';
    }
    if (fold_ascii && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace

Result<std::pair<std::string, Value>> Query::Contains(std::string_view column,
                                                      std::string_view text,
                                                      Wildcards wildcards) const {
  auto col = Column(column);
  if (!col) return ErrorOf(col);
  // SQLite's LIKE matches ASCII letters without regard to case by itself.
  // MySQL's text columns compare bytes (binary collation), so there both
  // sides are folded: the pattern here, the column by replacing each
  // upper-case ASCII letter (LOWER would also fold non-ASCII letters, which
  // SQLite does not).
  const bool mysql = dialect_ == Dialect::kMysql;
  std::string target = std::move(*col);
  if (mysql) {
    for (char c = 'A'; c <= 'Z'; ++c) {
      target = fmt::format("REPLACE({}, '{}', '{}')", target, c, static_cast<char>(c - 'A' + 'a'));
    }
  }
  return std::pair{target + " LIKE ? ESCAPE '!'",
                   Bind(column, Value::Text(ContainsPattern(text, wildcards, mysql)))};
}

Outcome Query::Compare(std::string_view column, std::string_view op, Value value) {
  auto col = Column(column);
  if (!col) return ErrorOf(col);
  Where(fmt::format("{} {} ?", *col, op), {Bind(column, std::move(value))});
  return {};
}

std::string Query::WhereSql() const {
  std::vector<std::string> parts;
  if (table_->soft_delete()) {
    const std::string& deleted = table_->columns[table_->deleted_at].name;
    if (scope_ == Scope::kLive) parts.push_back(fmt::format("`{}` IS NULL", deleted));
    if (scope_ == Scope::kDeleted) parts.push_back(fmt::format("`{}` IS NOT NULL", deleted));
  }
  for (const auto& c : clauses_) parts.push_back("(" + c + ")");
  if (parts.empty()) return "";
  return fmt::format(" WHERE {}", fmt::join(parts, " AND "));
}

std::string Query::TailSql() const {
  std::string out;
  if (!order_.empty()) out += " ORDER BY " + order_;
  if (limit_) out += fmt::format(" LIMIT {}", *limit_);
  // SQLite takes an offset only after a limit; -1 there means none.
  if (offset_) {
    if (!limit_) {
      out += dialect_ == Dialect::kMysql ? " LIMIT 18446744073709551615" : " LIMIT -1";
    }
    out += fmt::format(" OFFSET {}", *offset_);
  }
  return out;
}

// ---- fuzzy search

Outcome FuzzySearchFromDB(Query& query, std::string_view column,
                          const std::vector<std::string>& terms, const Conditions& conditions) {
  // Each term adds a condition to one statement; beyond a few hundred the
  // statement grows past what a store parses (SQLite's expression depth).
  if (terms.size() > kMaxFuzzyTerms) {
    return std::unexpected(
        fmt::format("too many search terms: {}, at most {}", terms.size(), kMaxFuzzyTerms));
  }
  if (terms.empty()) return {};
  bool any = false;
  if (auto it = conditions.find("condition"); it != conditions.end()) {
    const auto* text = std::get_if<std::string>(&it->second);
    if (text == nullptr || (*text != "and" && *text != "or")) {
      return std::unexpected(
          std::string("imput params condition error, condition must in [and, or]"));
    }
    any = *text == "or";
  }
  std::vector<std::string> likes;
  std::vector<Value> args;
  for (const std::string& term : terms) {
    std::string search;
    const auto eq = term.find('=');
    if (eq == std::string::npos) {
      search = term;
    } else if (term.find('=', eq + 1) == std::string::npos) {
      // "k=" is the key with any value: the label's text up to its value's
      // opening quote.
      const std::string value = term.substr(eq + 1);
      search = fmt::format("\"{}\":\"{}", term.substr(0, eq), value);
      if (!value.empty()) search += '"';
    } else {
      search = term.substr(0, eq);
    }
    auto like = query.Contains(column, search, Query::Wildcards::kPattern);
    if (!like) return ErrorOf(like);
    likes.push_back(std::move(like->first));
    args.push_back(std::move(like->second));
  }
  if (any) {
    // One group: (t1 OR t2 ...) AND the other conditions.
    query.Where(fmt::format("{}", fmt::join(likes, " OR ")), std::move(args));
  } else {
    for (std::size_t i = 0; i < likes.size(); ++i) {
      query.Where(likes[i], {std::move(args[i])});
    }
  }
  return {};
}

// ---- shared rules

Result<std::string> TimeConditionValue(std::string_view key, const CondValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) {
    return std::unexpected(fmt::format("parse condition {}={} failed, a date-time text is needed",
                                       Echo(key), Echo(FormatCondValue(value))));
  }
  auto parsed = v1::Time::Parse(*text);
  if (!parsed) {
    return std::unexpected(
        fmt::format("parse condition {}={} failed, {}", Echo(key), Echo(*text), parsed.error()));
  }
  return parsed->SortableUtc();
}

KeyRule Equal(std::string column) {
  return [column = std::move(column)](Query& q, std::string_view, const CondValue& value,
                                      const Conditions&) { return q.Equal(column, value); };
}

KeyRule Fuzzy(std::string column) {
  return [column = std::move(column)](Query& q, std::string_view key, const CondValue& value,
                                      const Conditions& all) -> Outcome {
    const auto* terms = std::get_if<std::vector<std::string>>(&value);
    if (terms == nullptr) {
      return std::unexpected(fmt::format(
          "fuzzy search from database failed, condition {} must be a list of texts", key));
    }
    if (auto added = FuzzySearchFromDB(q, column, *terms, all); !added) {
      return std::unexpected("fuzzy search from database failed, " + added.error());
    }
    return {};
  };
}

KeyRule Contains(std::string column) {
  return [column = std::move(column)](Query& q, std::string_view key, const CondValue& value,
                                      const Conditions&) -> Outcome {
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) return std::unexpected(fmt::format("condition {} must be a text", key));
    auto like = q.Contains(column, *text, Query::Wildcards::kLiteral);
    if (!like) return ErrorOf(like);
    q.Where(std::move(like->first), {std::move(like->second)});
    return {};
  };
}

KeyRule OnlyDeleted() {
  return [](Query& q, std::string_view, const CondValue&, const Conditions&) -> Outcome {
    q.SetScope(Query::Scope::kDeleted);
    return {};
  };
}

KeyRule OnlyLive() {
  return [](Query& q, std::string_view, const CondValue&, const Conditions&) -> Outcome {
    q.SetScope(Query::Scope::kLive);
    return {};
  };
}

namespace {

// The whole number a paging key gives, within [low, high].
Result<int64_t> PageNumber(std::string_view key, const CondValue& value, int64_t low,
                           int64_t high) {
  std::optional<int64_t> n;
  if (const auto* number = std::get_if<int64_t>(&value)) n = *number;
  if (const auto* text = std::get_if<std::string>(&value); text != nullptr && !text->empty()) {
    int64_t parsed = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    if (ec == std::errc() && end == text->data() + text->size()) n = parsed;
  }
  if (!n || *n < low || *n > high) {
    return std::unexpected(
        fmt::format("validation params {}={} error, it must be a whole number from {} to {}", key,
                    Echo(FormatCondValue(value)), low, high));
  }
  return *n;
}

}  // namespace

KeyRule PageLimit(int64_t max_rows) {
  return [max_rows](Query& q, std::string_view key, const CondValue& value,
                    const Conditions&) -> Outcome {
    auto n = PageNumber(key, value, 1, max_rows);
    if (!n) return ErrorOf(n);
    q.Limit(*n);
    return {};
  };
}

KeyRule PageOffset() {
  return [](Query& q, std::string_view key, const CondValue& value, const Conditions&) -> Outcome {
    auto n = PageNumber(key, value, 0, std::numeric_limits<int64_t>::max());
    if (!n) return ErrorOf(n);
    q.Offset(*n);
    return {};
  };
}

namespace {

KeyRule TimeRule(std::string column, std::string op) {
  return [column = std::move(column), op = std::move(op)](
             Query& q, std::string_view key, const CondValue& value, const Conditions&) -> Outcome {
    auto stored = TimeConditionValue(key, value);
    if (!stored) return ErrorOf(stored);
    return q.Compare(column, op, Value::Text(std::move(*stored)));
  };
}

}  // namespace

KeyRule AtOrAfter(std::string column) { return TimeRule(std::move(column), ">="); }
KeyRule Before(std::string column) { return TimeRule(std::move(column), "<"); }

KeyRule NotInCommaList(std::string column) {
  return [column = std::move(column)](Query& q, std::string_view key, const CondValue& value,
                                      const Conditions&) -> Outcome {
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) {
      return std::unexpected(fmt::format("condition {} must be a text", key));
    }
    auto col = q.Column(column);
    if (!col) return ErrorOf(col);
    // Split at every comma, without trimming: "" is one empty item.
    std::vector<Value> args;
    std::string placeholders;
    std::size_t start = 0;
    while (true) {
      const auto comma = text->find(',', start);
      args.push_back(q.Bind(column, Value::Text(text->substr(start, comma - start))));
      placeholders += placeholders.empty() ? "?" : ", ?";
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // A row without a value is not in the list, so it stays.
    q.Where(fmt::format("{0} IS NULL OR {0} NOT IN ({1})", *col, placeholders), std::move(args));
    return {};
  };
}

KeyRule Accept() {
  return
      [](Query&, std::string_view, const CondValue&, const Conditions&) -> Outcome { return {}; };
}

}  // namespace quellith::db
