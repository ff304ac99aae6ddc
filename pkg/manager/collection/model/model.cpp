#include "pkg/manager/collection/model/model.h"

#include <exception>

#include <fmt/format.h>

#include "pkg/api/v1/json_codec.h"
#include "util/restful/url.h"

QL_JSON_INSTANTIATE(std::vector<quellith::model::Model>);

namespace quellith::model {

Result<std::vector<Model>> ParseModels(std::string_view body) {
  try {
    auto models = v1::FromJson<std::vector<Model>>(body);
    if (!models) return std::unexpected(fmt::format("parse models error, {}", models.error()));
    return models;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("parse models error, {}", e.what()));
  }
}

Result<std::vector<Model>> CollectModelInfo(std::string_view ip, int port,
                                            const restful::CallOptions& options) {
  try {
    const std::string url =
        fmt::format("http://{}{}", restful::JoinHostPort(ip, port), kRepositoryIndexPath);
    auto body = restful::Post(url, {}, std::nullopt, options);
    if (!body) return ErrorOf(body);
    return ParseModels(*body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("collect models failed, {}", e.what()));
  }
}

}  // namespace quellith::model
