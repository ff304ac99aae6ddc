#include "pkg/inside/tokens.h"

#include "pkg/inside/timestamp.h"

namespace quellith::inside {

v1::Token ConvertDBToken2Token(const database::DBToken& row) {
  v1::Token token;
  token.TypeMeta.Kind = "Token";
  token.ObjectMeta.Name = row.Name;
  token.Status.UserName = row.UserName;
  token.Status.Token = row.Token;
  token.Status.DurationTime = row.DurationTime;
  token.Status.ExpiredTime = row.ExpiredTime;
  token.Status.Timestamp = RowTimestamp(row.Model);
  return token;
}

std::optional<v1::Token> ConvertDBToken2Token(const database::DBToken* row) {
  if (row == nullptr) return std::nullopt;
  return ConvertDBToken2Token(*row);
}

}  // namespace quellith::inside
