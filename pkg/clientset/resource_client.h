// The typed client of the resource, oauth, alert and external routes of an
// API server. Users fill its fields (see clientset.h); the setters return a
// configured copy and leave the client they are called on untouched, so one
// client can be shared by many threads, each aiming its own copies:
//   set.resources.WithResourceType("jobs").WithOauthToken(token).Get(...)
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "util/restful/client.h"
#include "util/restful/url_params.h"
#include "util/result/result.h"

namespace quellith::clientset {

class AdminTokenCache;

// Listing conditions: each key with its value, or a list of values (the key
// then repeats). Values are percent-encoded into the query.
using Conditions = std::map<std::string, restful::ParamValue>;
// "key=value" query items of the POST calls.
using Params = std::vector<std::string>;

struct ResourceClient {
  std::string address;  // host of the API server: IPv4, IPv6 or a name
  int port = 0;
  std::string apiBasePath;  // route prefix, no leading or trailing "/"
  v1::ResourceType resourceName;
  std::optional<std::string> oauthToken;  // sent as "Authorization: Bearer <token>"
  // The HTTP client of the calls; nullptr is restful::DefaultHttp(). It must
  // outlive the calls.
  const restful::HttpInterface* http = nullptr;
  // The program's kept administrator tokens (peer_tokens.h): a call whose
  // token the server refuses makes them forget it (AdminTokenCache::Refused),
  // so that the next asker fetches a new one, whichever step made the call.
  // nullptr: nobody is told. It must outlive the calls.
  AdminTokenCache* keptTokens = nullptr;
  // When set (and `http` is not), a server on another machine proves that
  // it holds the administrator password before a call sends it the token,
  // and the connections are kept between calls (restful::PeerProof).
  std::shared_ptr<restful::PeerProof> proof;

  // A copy aimed at the collection.
  [[nodiscard]] ResourceClient WithResourceType(v1::ResourceType resource) const;
  // A copy with the base path that serves `resource` (BasePathFor); for a
  // name outside that table the copy keeps the base path as it is.
  [[nodiscard]] ResourceClient WithAPIBasePath(std::string_view resource) const;
  // A copy with the token, or none.
  [[nodiscard]] ResourceClient WithOauthToken(std::optional<std::string> token) const;
  // A copy whose calls carry a password or token in their body (a user's
  // form): each goes to a server on this machine only after the check of
  // the account that holds its socket, as a call with a token header does.
  // The copy's HTTP client is restful::CredentialBodyHttp(), in place of
  // any other.
  [[nodiscard]] ResourceClient WithCredentialBody() const;

  // POST <base>/<collection>/clear, no body.
  // Failure: "clear <collection> resource table by api failed, <cause>".
  Outcome Clear() const;
  // POST <base>/<collection>/create with the params as query and the body.
  // Failure: "create <collection> resource by api failed, <cause>".
  Outcome Create(const restful::Body& body, const Params& params = {}) const;
  // POST .../create-or-update; failure as Create.
  Outcome CreateOrUpdate(const restful::Body& body, const Params& params = {}) const;
  // POST .../delete with the delete conditions as the body, no query.
  // Failure: "delete <collection> resource by api failed, <cause>".
  Outcome Delete(const restful::Body& body) const;
  // GET <base>/<collection> with the conditions as query: the reply's data,
  // undecoded (see listing.h); a listing's reply may be up to `max_reply`
  // bytes (a caller that holds many replies at once gives less). Failure:
  // "get <collection> resource by api failed, <cause>".
  Result<v1::RawJson> Get(const Conditions& conditions = {},
                          std::size_t max_reply = restful::kMaxListingReplyBytes) const;
  // GET <base>/ui/server/get-verification-code with the conditions as query
  // (callers set the external base path): the code. Failure as Get; data
  // that is not a text: "convert code data to string error.".
  Result<std::string> GetVerificationCode(const Conditions& conditions = {}) const;
  // POST .../modify-fields with the conditions as the JSON body.
  // Failure: "modify fields <collection> resource by api failed, <cause>".
  Outcome ModifyFields(const restful::Body& body, const Params& params = {}) const;
  // POST .../sync. Failure: "sync <collection> resource by api failed, <cause>".
  Outcome Sync(const restful::Body& body, const Params& params = {}) const;
  // POST .../update. Failure: "update <collection> resource by api failed, <cause>".
  Outcome Update(const restful::Body& body, const Params& params = {}) const;
  // POST .../update-status.
  // Failure: "update status <collection> resource by api failed, <cause>".
  Outcome UpdateStatus(const restful::Body& body, const Params& params = {}) const;
  // POST .../validate. Failure: "Validate <collection> resource by api failed, <cause>".
  Outcome Validator(const restful::Body& body, const Params& params = {}) const;

 private:
  std::string Origin() const;
  std::string Token() const;
  // Tells keptTokens of a failed call (the call's own error, kind and all).
  void Noted(const Error& error) const;
  Result<v1::RawJson> HttpGet(std::string_view url, std::size_t max_reply) const;
  Outcome HttpPost(std::string_view url, const restful::Body& body) const;
  Outcome PostVerb(std::string_view verb, const restful::Body& body, const Params& params,
                   std::string_view failure) const;
};

}  // namespace quellith::clientset
