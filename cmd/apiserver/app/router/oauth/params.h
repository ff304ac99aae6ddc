// What the account routes read from a request: the listing conditions of
// the URL query, the delete conditions, the bound user form and the rows of
// a sync body.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "util/db/conditions.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::router::oauth {

using common::ConditionsParams;

// The keys a listing reads: kept in its conditions, or accepted and
// dropped.
struct ListingKeys {
  std::initializer_list<std::string_view> kept;
  std::initializer_list<std::string_view> dropped;
};

// The listing conditions of a query: each kept key with its first value
// only; a dropped key is left out. The first other key (in key order)
// fails with "Unsupport params %s=%s", the key and its values in brackets.
Result<ConditionsParams> parseGetParams(const restful::QueryValues& query, const ListingKeys& keys);

// The tables of the three listings.
Result<ConditionsParams> parseUserGetParams(const restful::QueryValues& query);
Result<ConditionsParams> parseTokenGetParams(const restful::QueryValues& query);
Result<ConditionsParams> parseSecretGetParams(const restful::QueryValues& query);

// Every key of the delete conditions must be one of `accepted`; the first
// other fails with "Unsupport params %s=%s".
Outcome checkDeleteKeys(const ConditionsParams& conditions,
                        std::initializer_list<std::string_view> accepted);

// Listing conditions as the services take them: each key with its first
// value as text.
db::Conditions ToTableConditions(const ConditionsParams& conditions);
// Delete conditions as the services take them.
handler::DeleteParams ToDeleteParams(const ConditionsParams& conditions);

// Binds a user form from a JSON body and checks its rules (user name 1 to
// 40 characters, password 8 to 40, both required). Fails with the
// decoder's text or the validator's report.
Result<v1::UserForm> BindUserForm(std::string_view body);

// Reads a JSON array of rows. Fails with the decoder's text (an object, an
// empty body and malformed JSON all fail).
template <class Row>
Result<std::vector<Row>> BindRows(std::string_view body);

}  // namespace quellith::router::oauth
