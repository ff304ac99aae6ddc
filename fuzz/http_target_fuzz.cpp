// The request target of the HTTP server: the path it routes by, with its
// percent-escapes decoded, and the query values handlers read. Input: the
// target as a client sends it. Checks that a target without escapes routes
// by its own text, that a decoded path decodes again from its fully escaped
// form, that a path with a bad escape is refused, that the route table
// finds exactly the paths registered, and that the query values survive
// being written and read again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "util/httpserver/request.h"
#include "util/httpserver/routes.h"
#include "util/restful/url.h"

using namespace quellith;

namespace {

std::string EscapeAll(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

const httpserver::Routes& Table() {
  static const httpserver::Routes routes = [] {
    httpserver::Routes table;
    table.Handle("GET", "/duzed-quellith/api/v1/jobs", [](auto&, auto&) {});
    table.Handle("POST", "/duzed-quellith/api/v1/jobs/create", [](auto&, auto&) {});
    table.HandleAnyMethod("/heartbeat", [](auto&, auto&) {});
    return table;
  }();
  return routes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::string_view raw_path = httpserver::TargetPath(target);
  fuzz::Check(raw_path.size() <= target.size(), "the path is part of the target");
  const auto path = httpserver::DecodePath(raw_path);
  if (raw_path.find('%') == std::string_view::npos) {
    fuzz::Check(path.has_value() && *path == raw_path, "a path without escapes is itself",
                raw_path);
  }
  if (path) {
    fuzz::Check(path->size() <= raw_path.size(), "decoding never lengthens a path");
    const auto again = httpserver::DecodePath(EscapeAll(*path));
    fuzz::Check(again.has_value() && *again == *path, "an escaped path decodes to itself", *path);
    const auto* found = Table().Find("GET", *path);
    const bool known = *path == "/duzed-quellith/api/v1/jobs" || *path == "/heartbeat";
    fuzz::Check((found != nullptr) == known, "only registered paths have a handler", *path);
  } else {
    fuzz::Check(raw_path.find('%') != std::string_view::npos, "only a bad escape is refused",
                raw_path);
  }

  const std::string_view raw_query = httpserver::TargetQuery(target);
  const restful::QueryValues query = restful::ParseQuery(raw_query);
  const std::string written = restful::EncodeQuery(query);
  fuzz::Check(restful::ParseQuery(written) == query, "query values read back", written);

  httpserver::Request request;
  request.query = query;
  for (const auto& [key, values] : query) {
    const auto first = request.Query(key);
    fuzz::Check(first.has_value() == !values.empty(), "a key with values has a first value", key);
  }
  return 0;
}
