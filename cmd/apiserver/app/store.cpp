#include "cmd/apiserver/app/store.h"

namespace quellith::apiserver_app {

std::expected<void, std::string> OpenStore(const v1::Database&, bool) { return {}; }

void CloseStore() {}

}  // namespace quellith::apiserver_app
