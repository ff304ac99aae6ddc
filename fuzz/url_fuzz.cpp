// URLs and queries: a parsed URL is written and parsed back to the same
// parts, its redacted form shows no query, and a decoded query encodes and
// decodes back to the same values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "util/restful/url.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)restful::RedactUrl(text);
  (void)restful::QueryEscape(text);
  auto url = restful::ParseUrl(text);
  if (url) {
    const std::string written = url->String();
    auto back = restful::ParseUrl(written);
    fuzz::Check(back.has_value(), "written URL parses", written + "\n" + fuzz::ErrorOf(back));
    fuzz::Check(back->scheme == url->scheme && back->host == url->host && back->port == url->port &&
                    back->path == url->path && back->query == url->query &&
                    back->fragment == url->fragment,
                "URL round trip keeps every part", written + "\n" + back->String());
    const std::string redacted = url->Redacted();
    fuzz::Check(redacted.find('?') == std::string::npos || url->query.empty(),
                "the redacted URL shows no query", redacted);
    (void)restful::JoinHostPort(url->host, 443);
  }
  const restful::QueryValues values = restful::ParseQuery(text);
  const std::string encoded = restful::EncodeQuery(values);
  fuzz::Check(restful::ParseQuery(encoded) == values, "query round trip", encoded);
  fuzz::Check(restful::EncodeQuery(restful::ParseQuery(encoded)) == encoded,
              "query encoding is stable", encoded);
  return 0;
}
