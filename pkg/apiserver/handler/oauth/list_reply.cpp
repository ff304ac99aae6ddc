#include "pkg/apiserver/handler/oauth/list_reply.h"

#include "pkg/api/v1/json.h"
#include "pkg/database/oauth_secret/oauth_secret.h"
#include "pkg/database/oauth_token/oauth_token.h"
#include "pkg/database/oauth_user/oauth_user.h"

namespace quellith::oauth {
namespace {

template <class Row, class Item>
std::string AccountListingText(const AccountListing<Row, Item>& listing) {
  return listing.raw_rows ? v1::ToJson(listing.rows) : v1::ToJson(listing.items);
}

}  // namespace

std::string ListingText(const UserListing& listing) { return AccountListingText(listing); }
std::string ListingText(const TokenListing& listing) { return AccountListingText(listing); }
std::string ListingText(const SecretListing& listing) {
  return listing ? v1::ToJson(*listing) : std::string("null");
}

template <class Listed>
v1::RawJson ListingData(const Listed& listing) {
  return v1::RawJson{v1::ToJson(ListingText(listing))};
}
template v1::RawJson ListingData(const UserListing&);
template v1::RawJson ListingData(const TokenListing&);
template v1::RawJson ListingData(const SecretListing&);

}  // namespace quellith::oauth
