// The reply envelope as the clients read it, and the list replies they
// decode from its data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "util/restful/client.h"
#include "util/restful/envelope.h"

using namespace quellith;

namespace {

template <class T>
void DecodeAs(const v1::RawJson& data) {
  auto value = v1::FromJson<T>(data.text);
  if (!value) return;
  const std::string once = v1::ToJson(*value);
  auto back = v1::FromJson<T>(once);
  fuzz::Check(back.has_value() && v1::ToJson(*back) == once, "list reply round trip", once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto envelope = v1::FromJson<restful::HttpResponse>(bytes);
  if (envelope) {
    const std::string once = restful::EnvelopeJson(*envelope);
    auto back = v1::FromJson<restful::HttpResponse>(once);
    fuzz::Check(back.has_value() && *back == *envelope, "envelope round trip", once);
  }
  auto reply = restful::parseResponse(bytes);
  if (!reply) return 0;
  if (reply->empty()) return 0;
  DecodeAs<v1::ListNodesApiResponse>(*reply);
  DecodeAs<v1::ListDevicesApiResponse>(*reply);
  DecodeAs<v1::ListJobsApiResponse>(*reply);
  DecodeAs<v1::ListTasksApiResponse>(*reply);
  DecodeAs<std::vector<v1::NodeCommon>>(*reply);
  DecodeAs<std::vector<v1::ResourceAction>>(*reply);
  DecodeAs<v1::Token>(*reply);
  return 0;
}
