#include "pkg/clientset/listing.h"

#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"

QL_JSON_INSTANTIATE(quellith::v1::ListResponse<quellith::v1::RawJson>);
QL_JSON_INSTANTIATE(std::vector<quellith::v1::RawJson>);

namespace quellith::clientset {

Result<std::string> JsonText(const v1::RawJson& data) {
  if (data.text.empty() || data.text.front() != '"') {
    return std::unexpected(std::string("reply data is not a JSON text"));
  }
  return v1::FromJson<std::string>(data.text);
}

Result<std::vector<v1::RawJson>> ListRows(std::string_view list_object) {
  auto list = v1::FromJson<v1::ListResponse<v1::RawJson>>(list_object);
  if (!list) return ErrorOf(list);
  return std::move(list->List);
}

Result<std::vector<v1::RawJson>> ArrayRows(std::string_view array) {
  return v1::FromJson<std::vector<v1::RawJson>>(array);
}

}  // namespace quellith::clientset
