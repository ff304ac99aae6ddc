// The query under construction, and the rules that turn condition keys
// into its clauses. Each table maps the keys it accepts to a KeyRule; the
// shared rules are below.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/db/conditions.h"
#include "util/db/store.h"
#include "util/db/table_info.h"
#include "util/db/value.h"
#include "util/result/result.h"

namespace quellith::db {

// The WHERE conditions, order and limit of one statement on one table, in
// the SQL of the store that will run it. Column names are checked against
// the table; values are always bound.
class Query {
 public:
  // Which rows the statement sees: live ones (deleted_at IS NULL), only
  // soft-deleted ones, or all. Tables without bookkeeping ignore it.
  enum class Scope { kLive, kDeleted, kAll };

  Query(const TableInfo& table, Dialect dialect) : table_(&table), dialect_(dialect) {}

  const TableInfo& table() const { return *table_; }
  Dialect dialect() const { return dialect_; }

  // Adds a clause with ? placeholders for its args, joined by AND. The
  // clause must name columns with Column().
  void Where(std::string clause, std::vector<Value> args = {});

  // `column` = value (a list: IN the list; an empty list matches nothing).
  Outcome Equal(std::string_view column, const CondValue& value);
  // `column` <op> value for a literal operator such as ">=" or "<".
  Outcome Compare(std::string_view column, std::string_view op, Value value);

  // Whether "%" and "_" in a searched text stand for any run of characters
  // and any one character, or for themselves.
  enum class Wildcards { kPattern, kLiteral };
  // "`column` contains `text`", alike on both stores: ASCII letters match
  // without regard to case, every other character only itself (a backslash
  // included), "%" and "_" as `wildcards` says. Gives the clause and its one
  // value, for Where; fails for a column the table does not have.
  Result<std::pair<std::string, Value>> Contains(std::string_view column, std::string_view text,
                                                 Wildcards wildcards) const;

  // The quoted column name; fails for a column the table does not have.
  Result<std::string> Column(std::string_view column) const;
  // Marks a bound value secret when the column is.
  Value Bind(std::string_view column, Value value) const;

  void SetScope(Scope scope) { scope_ = scope; }
  Scope scope() const { return scope_; }
  void OrderBy(std::string order) { order_ = std::move(order); }
  const std::string& order() const { return order_; }
  void Limit(int64_t n) { limit_ = n < 0 ? std::nullopt : std::optional<int64_t>(n); }
  std::optional<int64_t> limit() const { return limit_; }
  // Skips the first n rows of the order (with or without a limit); 0 or
  // less skips none.
  void Offset(int64_t n) { offset_ = n > 0 ? std::optional<int64_t>(n) : std::nullopt; }
  std::optional<int64_t> offset() const { return offset_; }

  // True when no clause was added (the scope aside).
  bool empty() const { return clauses_.empty(); }
  // " WHERE ..." for the clauses and the scope ("" when there is none), and
  // the args in placeholder order.
  std::string WhereSql() const;
  const std::vector<Value>& args() const { return args_; }
  // " ORDER BY ...", " LIMIT n" and " OFFSET m" as set.
  std::string TailSql() const;

 private:
  const TableInfo* table_;
  Dialect dialect_;
  std::vector<std::string> clauses_;
  std::vector<Value> args_;
  Scope scope_ = Scope::kLive;
  std::string order_;
  std::optional<int64_t> limit_;
  std::optional<int64_t> offset_;
};

// The most terms one fuzzy search takes.
inline constexpr std::size_t kMaxFuzzyTerms = 256;

// Adds the fuzzy conditions of `terms` on `column` to the query, combined by
// the "condition" value of `conditions` ("and" when absent, else "and" or
// "or"). A term without "=" is searched as is; "k=v" as the label "k":"v" of
// the stored JSON text; "k=" as the key k with any value (its text "k":" up
// to the value); a term with more than one "=" as its part before
// the first "=". The column contains the search text: ASCII letters match
// without regard to case, every other character only itself, except that
// "%" stands for any run of characters and "_" for any one character (on
// both stores alike; a backslash is an ordinary character). The "or" terms
// form one group joined to the other conditions by AND. Fails, before
// anything is added, with "too many search terms: <n>, at most 256" for more
// than kMaxFuzzyTerms terms and with "imput params condition error,
// condition must in [and, or]" for another condition value.
Outcome FuzzySearchFromDB(Query& query, std::string_view column,
                          const std::vector<std::string>& terms, const Conditions& conditions);

// Parses a date-time condition value in any accepted form (RFC 3339,
// "YYYY-MM-DD HH:MM:SS[.f][ zone]", "... -0700 MST") into the stored text
// form. Fails with "parse condition <key>=<value> failed, <cause>".
Result<std::string> TimeConditionValue(std::string_view key, const CondValue& value);

// Adds one key's condition to a query. `all` is the whole condition map (the
// fuzzy rule reads "condition" from it).
using KeyRule = std::function<Outcome(Query& query, std::string_view key, const CondValue& value,
                                      const Conditions& all)>;
using KeyRules = std::map<std::string, KeyRule, std::less<>>;

// The shared rules.
KeyRule Equal(std::string column);     // column = value
KeyRule Fuzzy(std::string column);     // fuzzy search; value: list of texts
KeyRule Contains(std::string column);  // column contains the text, % and _ plain
KeyRule OnlyDeleted();                 // only soft-deleted rows; value ignored
KeyRule OnlyLive();                    // only rows not soft-deleted; value ignored
// One page of the order: "limit" rows at most (a whole number from 1 to
// `max_rows`), after skipping "offset" rows (a whole number from 0); each
// key is its own rule. A value out of range or not a whole number fails
// with "validation params <key>=<value> error, it must be a whole number
// from <low> to <high>".
KeyRule PageLimit(int64_t max_rows);
KeyRule PageOffset();
KeyRule AtOrAfter(std::string column);       // column >= date-time value
KeyRule Before(std::string column);          // column < date-time value
KeyRule NotInCommaList(std::string column);  // value: comma-separated texts
KeyRule Accept();                            // accepted, adds nothing

}  // namespace quellith::db
