#include <exception>

#include "pkg/api/v1/json_codec.h"
#include "pkg/manager/collection/draxa/draxa.h"
#include "util/log/log.h"

QL_JSON_INSTANTIATE(quellith::draxa::DraxaInfo);

namespace quellith::draxa {

std::string DraxaInfo::String() const {
  try {
    return v1::ToJson(*this);
  } catch (const std::exception& e) {
    if (log::V(5)) log::Info("convert draxa struct info to string failed, {}", e.what());
    return {};
  }
}

}  // namespace quellith::draxa
