#include "pkg/clientset/resource_client.h"

#include <fmt/format.h>

#include "pkg/clientset/listing.h"
#include "pkg/clientset/paths.h"
#include "pkg/clientset/peer_tokens.h"
#include "util/restful/url.h"

namespace quellith::clientset {

ResourceClient ResourceClient::WithResourceType(v1::ResourceType resource) const {
  ResourceClient copy = *this;
  copy.resourceName = std::move(resource);
  return copy;
}

ResourceClient ResourceClient::WithAPIBasePath(std::string_view resource) const {
  ResourceClient copy = *this;
  if (auto path = BasePathFor(resource)) copy.apiBasePath = std::string(*path);
  return copy;
}

ResourceClient ResourceClient::WithOauthToken(std::optional<std::string> token) const {
  ResourceClient copy = *this;
  copy.oauthToken = std::move(token);
  return copy;
}

ResourceClient ResourceClient::WithCredentialBody() const {
  ResourceClient copy = *this;
  copy.http = &restful::CredentialBodyHttp();
  return copy;
}

std::string ResourceClient::Origin() const {
  return "http://" + restful::JoinHostPort(address, port);
}

std::string ResourceClient::Token() const { return oauthToken.value_or(""); }

Result<v1::RawJson> ResourceClient::HttpGet(std::string_view url, std::size_t max_reply) const {
  if (http != nullptr) return http->Get(url, Token(), max_reply);
  if (!proof) return restful::DefaultHttp().Get(url, Token(), max_reply);
  return restful::HttpHandler(restful::CallOptions{.proof = proof}).Get(url, Token(), max_reply);
}

Outcome ResourceClient::HttpPost(std::string_view url, const restful::Body& body) const {
  if (http != nullptr) return http->Post(url, Token(), body);
  if (!proof) return restful::DefaultHttp().Post(url, Token(), body);
  return restful::HttpHandler(restful::CallOptions{.proof = proof}).Post(url, Token(), body);
}

void ResourceClient::Noted(const Error& error) const {
  if (keptTokens != nullptr) keptTokens->Refused(address, Token(), error);
}

Outcome ResourceClient::PostVerb(std::string_view verb, const restful::Body& body,
                                 const Params& params, std::string_view failure) const {
  // The cause's kind is kept: a caller acts on a refusal of a record that
  // exists already.
  auto fail = [&](const Error& cause) {
    return Failure(cause.kind(),
                   fmt::format("{} {} resource by api failed, {}", failure, resourceName, cause));
  };
  auto url = restful::GenUrlWithParamsStrings(
      fmt::format("{}/{}/{}/{}", Origin(), apiBasePath, resourceName, verb), params);
  if (!url) return fail(url.error());
  auto posted = HttpPost(*url, body);
  if (!posted) {
    Noted(posted.error());
    return fail(posted.error());
  }
  return {};
}

Outcome ResourceClient::Clear() const {
  auto posted =
      HttpPost(fmt::format("{}/{}/{}/clear", Origin(), apiBasePath, resourceName), std::nullopt);
  if (!posted) {
    Noted(posted.error());
    return Failure(posted.error().kind(), fmt::format("clear {} resource table by api failed, {}",
                                                      resourceName, posted.error()));
  }
  return {};
}

Outcome ResourceClient::Create(const restful::Body& body, const Params& params) const {
  return PostVerb("create", body, params, "create");
}

Outcome ResourceClient::CreateOrUpdate(const restful::Body& body, const Params& params) const {
  return PostVerb("create-or-update", body, params, "create");
}

Outcome ResourceClient::Delete(const restful::Body& body) const {
  return PostVerb("delete", body, {}, "delete");
}

Outcome ResourceClient::ModifyFields(const restful::Body& body, const Params& params) const {
  return PostVerb("modify-fields", body, params, "modify fields");
}

Outcome ResourceClient::Sync(const restful::Body& body, const Params& params) const {
  return PostVerb("sync", body, params, "sync");
}

Outcome ResourceClient::Update(const restful::Body& body, const Params& params) const {
  return PostVerb("update", body, params, "update");
}

Outcome ResourceClient::UpdateStatus(const restful::Body& body, const Params& params) const {
  return PostVerb("update-status", body, params, "update status");
}

Outcome ResourceClient::Validator(const restful::Body& body, const Params& params) const {
  return PostVerb("validate", body, params, "Validate");
}

Result<v1::RawJson> ResourceClient::Get(const Conditions& conditions, std::size_t max_reply) const {
  // The cause's kind is kept: a caller acts on a refused token.
  auto fail = [&](const Error& cause) {
    return Failure(cause.kind(),
                   fmt::format("get {} resource by api failed, {}", resourceName, cause));
  };
  auto url = restful::GenUrlWithParamsMap(
      fmt::format("{}/{}/{}", Origin(), apiBasePath, resourceName), conditions);
  if (!url) return fail(url.error());
  auto data = HttpGet(*url, max_reply);
  if (!data) {
    Noted(data.error());
    return fail(data.error());
  }
  return std::move(*data);
}

Result<std::string> ResourceClient::GetVerificationCode(const Conditions& conditions) const {
  // The cause's kind is kept: a caller acts on a refused token.
  auto fail = [&](const Error& cause) {
    return Failure(cause.kind(),
                   fmt::format("get {} resource by api failed, {}", resourceName, cause));
  };
  auto url = restful::GenUrlWithParamsMap(
      fmt::format("{}/{}/ui/server/get-verification-code", Origin(), apiBasePath), conditions);
  if (!url) return fail(url.error());
  auto data = HttpGet(*url, restful::kMaxReplyBytes);
  if (!data) {
    Noted(data.error());
    return fail(data.error());
  }
  auto code = JsonText(*data);
  if (!code) return std::unexpected(std::string("convert code data to string error."));
  return std::move(*code);
}

}  // namespace quellith::clientset
