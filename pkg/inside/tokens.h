// Access tokens from their table row (DBToken) to their API form
// (v1::Token).
#pragma once

#include <optional>

#include "pkg/api/v1/types.h"
#include "pkg/database/oauth_token/oauth_token.h"

namespace quellith::inside {

// The token of a stored row: kind "Token", the row's name as the object's
// name, the user name, token text and duration text, the expiry when the
// row has one, and the row's times (and the delete time of a soft-deleted
// row). The secret's version is not carried. Never fails.
v1::Token ConvertDBToken2Token(const database::DBToken& row);
// No row gives no token.
std::optional<v1::Token> ConvertDBToken2Token(const database::DBToken* row);

}  // namespace quellith::inside
