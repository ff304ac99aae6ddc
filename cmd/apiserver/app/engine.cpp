#include "cmd/apiserver/app/engine.h"

#include <httplib.h>

namespace quellith::apiserver_app {

namespace {
// Connections are served one per worker; idle keep-alive clients hold a
// worker, so the pool is sized well beyond httplib's default of eight.
constexpr size_t kApiWorkers = 64;
}  // namespace

std::unique_ptr<httplib::Server> NewApiEngine() {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new httplib::ThreadPool(kApiWorkers); };
  return server;
}

}  // namespace quellith::apiserver_app
