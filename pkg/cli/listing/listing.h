// What the device, node and task commands share: where they write, the
// instant ages are taken at, and the reading of a listing reply of a
// resource kind.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/clientset/resource_client.h"
#include "util/result/result.h"

namespace quellith::cli::listing {

// What the handlers reach outside their flags; tests aim them elsewhere.
struct Environment {
  std::ostream* out = nullptr;    // nullptr: standard output
  std::optional<v1::Time> now{};  // the instant ages are taken at; none: the clock
};

std::ostream& Out(const Environment& env);
v1::Time Now(const Environment& env);

// Builds the client set of the home configuration at `config` (its failure
// returned unchanged) and GETs the collection with the conditions: the
// reply's data, undecoded, or the client's error.
Result<v1::RawJson> FetchCollection(const std::string& config, const std::string& collection,
                                    const clientset::Conditions& query, const Environment& env);

// The reply's data when it is a JSON object (blanks around it allowed),
// else `convert_failed`.
Result<std::string_view> ObjectText(const v1::RawJson& data, std::string_view convert_failed);

// The listing reply of one kind read from the data: `convert_failed` for
// data that is not a JSON object, "<unmarshal_head>: <cause>" for an object
// that does not read as the reply. A null "list" reads as an empty list.
template <class T>
Result<v1::ListResponse<T>> ReadListReply(const v1::RawJson& data, std::string_view convert_failed,
                                          std::string_view unmarshal_head) {
  auto text = ObjectText(data, convert_failed);
  if (!text) return ErrorOf(text);
  auto list = v1::FromJson<v1::ListResponse<T>>(*text);
  if (!list) return std::unexpected(std::string(unmarshal_head) + ": " + list.error());
  return list;
}

// The age cell of a record's timestamp: empty without a creation time.
std::string AgeCell(const std::optional<v1::Timestamp>& timestamp, const v1::Time& now);

}  // namespace quellith::cli::listing
