#include "pkg/manager/garbage_body.h"

#include <nlohmann/json.hpp>

namespace quellith::manager {

std::string DeleteBody(const std::map<std::string, BodyValue>& fields) {
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [key, value] : fields)
    std::visit([&, &key = key](const auto& v) { body[key] = v; }, value);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quellith::manager
