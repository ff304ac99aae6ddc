// Listing conditions taken from a request: its URL query and its JSON body.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::httpserver {
struct Request;
}

namespace quellith::router::common {

// Key to its texts, keys sorted.
using ConditionsParams = std::map<std::string, std::vector<std::string>>;

// Merges a request's query values (in the order the URL gives them) with its
// body, a JSON object or empty. Each body key becomes a list of texts: a
// text as it is, a number in its shortest form (1e+06 from one million up
// and below 0.0001), a boolean as true or false, a list one text per item;
// a query key the body also has appends its values to the body's and drops
// repeats, keeping the first; a query key alone keeps its values without
// repeats; a body key alone keeps its list as it is.
// Failure: "parse json params failed, <cause>" for a body that is not a JSON
// object. At verbosity 5 the result is logged with the values of secret keys
// (passwords, tokens, verification codes, ...) shown as "***".
Result<ConditionsParams> ConvertConditionsParams(
    const std::map<std::string, std::vector<std::string>>& query, std::string_view body);

// The same for a request: its decoded URL query (never a form-encoded body)
// and its body.
Result<ConditionsParams> ConvertConditionsParams(const httpserver::Request& request);

// The map as it is logged, "map[key:[value value] ...]", secret values as ***.
std::string RedactedConditionsText(const ConditionsParams& conditions);

// "Unsupport params <key>=[<values separated by blanks>]", the refusal of a
// key a route does not accept, with the values shown as *** when the key
// names a secret (the text is logged and answered). The key and the
// bracketed list each pass through Echo, so a huge refused value neither
// fills the reply nor the log line.
std::string UnsupportedParam(std::string_view key, const std::vector<std::string>& values);

}  // namespace quellith::router::common
