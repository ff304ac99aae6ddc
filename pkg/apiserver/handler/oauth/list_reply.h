// The reply's "data" of an account listing: the routes answer it; the
// services never encode.
#pragma once

#include <string>

#include "pkg/api/v1/raw_json.h"
#include "pkg/apiserver/handler/oauth/service.h"

namespace quellith::oauth {

// The JSON text of what a listing found: the rows under their own keys
// (password hashes and secrets included) or the records; secrets found
// nowhere give null, no rows [].
std::string ListingText(const UserListing& listing);
std::string ListingText(const TokenListing& listing);
std::string ListingText(const SecretListing& listing);

// The listing's text carried as a JSON string (clients decode it twice).
template <class Listed>
v1::RawJson ListingData(const Listed& listing);

}  // namespace quellith::oauth
