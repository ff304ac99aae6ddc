#include "util/httpserver/routes.h"

namespace quellith::httpserver {

void Routes::Handle(std::string method, std::string path, Handler handler, HeadCheck check,
                    QuickTry quick) {
  paths_[std::move(path)].by_method[std::move(method)] = {std::move(handler), std::move(check),
                                                          std::move(quick)};
}

void Routes::HandleAnyMethod(std::string path, Handler handler, HeadCheck check) {
  paths_[std::move(path)].any_method = {std::move(handler), std::move(check), {}};
}

const Route* Routes::Find(std::string_view method, std::string_view path) const {
  auto at = paths_.find(path);
  if (at == paths_.end()) return nullptr;
  if (auto exact = at->second.by_method.find(method); exact != at->second.by_method.end()) {
    return &exact->second;
  }
  return at->second.any_method.handler ? &at->second.any_method : nullptr;
}

}  // namespace quellith::httpserver
