#include "pkg/database/oauth_secret/oauth_secret.h"

#include <fmt/format.h>

#include "pkg/api/v1/json_codec.h"
#include "util/db/row_string.h"
#include "util/db/table.h"

QL_JSON_INSTANTIATE(quellith::database::DBSecret);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBSecret>);

namespace quellith::database {
namespace {

const db::Table<DBSecret>& Secrets() {
  static const db::Table<DBSecret> table(db::TableSpec{
      .name = "oauth_secret",
      .collection = "secrets",
      .natural_key = {"secret", "version"},
      .order_by = "`version` DESC, `id` ASC",
      .get_keys = {{"secret", db::Equal("secret")},
                   {"version", db::Equal("version")},
                   {"deleted_at", db::OnlyDeleted()}},
      .delete_keys = {{"secret", db::Equal("secret")}, {"version", db::Equal("version")}},
      .refuse_unknown_delete_keys = false,
  });
  return table;
}

}  // namespace

std::string DBSecret::String() const { return db::RowString(*this, kTypeName); }

Outcome DBSecret::CreateTable() { return Secrets().CreateTable(); }

Outcome DBSecret::ClearTable() { return Secrets().ClearTable(); }

Outcome DBSecret::Create() { return Secrets().Insert(*this); }

Outcome DBSecret::Sync() {
  // A secret already held stays as it is.
  auto held = Secrets().InsertUnlessKeyExists(*this);
  if (!held) return ErrorOf(held);
  return {};
}

Outcome DBSecret::Delete(bool force, const db::DeleteConditions& conditions) {
  return Secrets().Delete(force, conditions);
}

Result<std::vector<DBSecret>> DBSecret::Get(const db::Conditions& conditions) {
  return Secrets().Get(conditions);
}

Outcome DBSecret::UpdateQuoteCount(std::string_view action, int64_t version) {
  const auto& table = Secrets();
  db::Query by_version = table.NewQuery();
  if (auto added = by_version.Equal("version", version); !added) {
    return ErrorOf(added);
  }
  auto found = table.First(std::move(by_version));
  if (!found || !*found) {
    return std::unexpected(fmt::format("find secret from database by version={} failed, {}",
                                       version,
                                       found ? std::string(db::kRecordNotFound) : found.error().text()));
  }
  int64_t delta = 0;
  if (action == "create") {
    delta = 1;
  } else if (action == "delete") {
    delta = -1;
  } else {
    return std::unexpected(std::string("Unsupport action of tokens for update secrets."));
  }
  // The row read above, changed in place by one statement: no lost update
  // between concurrent token operations.
  db::Query row = table.NewQuery();
  if (auto added = row.Equal("id", static_cast<int64_t>((*found)->ID)); !added) {
    return ErrorOf(added);
  }
  auto written = table.AddToColumn("count", delta, int64_t{0}, row);
  if (!written) return ErrorOf(written);
  return {};
}

}  // namespace quellith::database
