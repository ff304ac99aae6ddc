// The delete conditions of the account routes, walked key by key.
#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/apiserver/handler/oauth/service.h"

namespace quellith::oauth {

// Deletes the rows of one condition: `key` = `value`.
using DeleteStep = std::function<std::expected<void, std::string>(const std::string& key,
                                                                  const std::string& value)>;

// Calls `step` for each value of `key` in order; the first failure ends the
// delete and is returned unchanged (rows deleted before it stay deleted).
std::expected<void, std::string> DeleteObjectWithParams(const std::string& key,
                                                        const std::vector<std::string>& values,
                                                        const DeleteStep& step);

// Deletes by every key of `params` except "sync" and "force-delete" (the
// force flag comes as its own argument). Every key is checked before
// anything is deleted: a key outside `accepted` fails with "Unsupport
// params %s=%s" (the key, then its values in brackets separated by blanks)
// and nothing is deleted.
std::expected<void, std::string> deleteWithParams(const DeleteParams& params,
                                                  std::initializer_list<std::string_view> accepted,
                                                  const DeleteStep& step);

}  // namespace quellith::oauth
