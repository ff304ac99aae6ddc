// Delete conditions of the API server's services, walked key by key.
#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::handler {

// Delete conditions as the routes pass them: each key with its values.
using DeleteParams = std::map<std::string, std::vector<std::string>, std::less<>>;

// Deletes the rows of one condition: `key` = `value`.
using DeleteStep = std::function<Outcome(const std::string& key, const std::string& value)>;

// The error of a key the service does not accept.
using RefuseKey =
    std::function<std::string(const std::string& key, const std::vector<std::string>& values)>;

// "Unsupport params %s=%s": the key, then its values in brackets separated
// by blanks.
std::string UnsupportedDeleteParam(const std::string& key, const std::vector<std::string>& values);

// Calls `step` for each value of `key` in order; the first failure ends the
// delete and is returned unchanged (rows deleted before it stay deleted).
Outcome DeleteObjectWithParams(const std::string& key, const std::vector<std::string>& values,
                               const DeleteStep& step);

// Deletes by every key of `params` except "sync" and "force-delete" (the
// force flag comes as its own argument), keys in ascending order. Every key
// is checked before anything is deleted: a key outside `accepted` fails
// with the text of `refuse` and nothing is deleted. A failing step ends the
// call with its error; what was deleted before it stays deleted. An empty
// map deletes nothing and succeeds.
Outcome deleteWithParams(const DeleteParams& params,
                         std::initializer_list<std::string_view> accepted, const DeleteStep& step,
                         const RefuseKey& refuse = UnsupportedDeleteParam);

}  // namespace quellith::handler
