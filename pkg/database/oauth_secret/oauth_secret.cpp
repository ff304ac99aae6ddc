#include "pkg/database/oauth_secret/oauth_secret.h"

#include <fmt/format.h>

namespace quellith::database {

const SecretTable& Secrets() {
  static const SecretTable table(db::TableSpec{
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

Outcome SecretTable::Create(DBSecret& row) const { return Insert(row); }

Outcome SecretTable::Sync(DBSecret& row) const {
  // A secret already held stays as it is.
  auto held = InsertUnlessKeyExists(row);
  if (!held) return ErrorOf(held);
  return {};
}

Outcome SecretTable::UpdateQuoteCount(std::string_view action, int64_t version) const {
  db::Query by_version = NewQuery();
  if (auto added = by_version.Equal("version", version); !added) {
    return ErrorOf(added);
  }
  auto found = First(std::move(by_version));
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
  db::Query row = NewQuery();
  if (auto added = row.Equal("id", static_cast<int64_t>((*found)->ID)); !added) {
    return ErrorOf(added);
  }
  auto written = AddToColumn("count", delta, int64_t{0}, row);
  if (!written) return ErrorOf(written);
  return {};
}

}  // namespace quellith::database
