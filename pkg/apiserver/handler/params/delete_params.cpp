#include "pkg/apiserver/handler/params/delete_params.h"

#include <algorithm>

#include "util/db/conditions.h"

namespace quellith::handler {
namespace {

bool Skipped(std::string_view key) { return key == "sync" || key == "force-delete"; }

}  // namespace

std::string UnsupportedDeleteParam(const std::string& key, const std::vector<std::string>& values) {
  return db::UnsupportedParam(key, values);
}

Outcome DeleteObjectWithParams(const std::string& key, const std::vector<std::string>& values,
                               const DeleteStep& step) {
  for (const std::string& value : values) {
    if (auto deleted = step(key, value); !deleted) return deleted;
  }
  return {};
}

Outcome deleteWithParams(const DeleteParams& params,
                         std::initializer_list<std::string_view> accepted, const DeleteStep& step,
                         const RefuseKey& refuse) {
  for (const auto& [key, values] : params) {
    if (Skipped(key)) continue;
    if (std::find(accepted.begin(), accepted.end(), key) == accepted.end()) {
      return std::unexpected(refuse(key, values));
    }
  }
  for (const auto& [key, values] : params) {
    if (Skipped(key)) continue;
    if (auto deleted = DeleteObjectWithParams(key, values, step); !deleted) return deleted;
  }
  return {};
}

}  // namespace quellith::handler
