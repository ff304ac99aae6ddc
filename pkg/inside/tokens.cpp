#include "pkg/inside/tokens.h"

#include "pkg/inside/convert/row_map.h"
#include "pkg/inside/timestamp.h"

namespace quellith::inside {
namespace {

// A token and its row: every field of the token with a column of its JSON
// key is copied. The secret's version is the row's own; the kind is fixed
// and the times come from the store.
struct TokenRows {
  using Object = v1::Token;
  static constexpr convert::RowRule kRules[] = {
      {.row = "id", .flags = convert::kRowOnly},
      {.row = "version", .flags = convert::kRowOnly},
  };
  static constexpr std::string_view kNotStored[] = {"kind", "resourceVersion", "labels", "taints",
                                                    "timestamp"};
  static constexpr std::string_view kWriteError = "convert token to db token failed, ";
};

}  // namespace

v1::Token ConvertDBToken2Token(const database::DBToken& row) {
  v1::Token token;
  token.TypeMeta.Kind = "Token";
  convert::ReadInfallibleRow<TokenRows>(row, token);
  token.Status.Timestamp = RowTimestamp(row.Model);
  return token;
}

std::optional<v1::Token> ConvertDBToken2Token(const database::DBToken* row) {
  if (row == nullptr) return std::nullopt;
  return ConvertDBToken2Token(*row);
}

}  // namespace quellith::inside
