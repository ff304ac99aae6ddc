// The bodies of the garbage pass's delete requests.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quellith::manager {

// A body value: a text, or a list of texts.
using BodyValue = std::variant<std::string, std::vector<std::string>>;

// The JSON object of the fields, keys in ascending order; bytes that are
// not UTF-8 are replaced, never refused.
std::string DeleteBody(const std::map<std::string, BodyValue>& fields);

}  // namespace quellith::manager
