#include "pkg/clientset/listing.h"

#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"

QL_JSON_INSTANTIATE(quellith::v1::ListResponse<quellith::v1::RawJson>);
QL_JSON_INSTANTIATE(std::vector<quellith::v1::RawJson>);

namespace quellith::clientset {

std::expected<std::string, std::string> JsonText(const v1::RawJson& data) {
  if (data.text.empty() || data.text.front() != '"') {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  return v1::FromJson<std::string>(data.text);
}

std::expected<std::vector<v1::RawJson>, std::string> ListRows(std::string_view list_object) {
  auto list = v1::FromJson<v1::ListResponse<v1::RawJson>>(list_object);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::move(list->List);
}

std::expected<std::vector<v1::RawJson>, std::string> ArrayRows(std::string_view array) {
  return v1::FromJson<std::vector<v1::RawJson>>(array);
}

}  // namespace quellith::clientset
