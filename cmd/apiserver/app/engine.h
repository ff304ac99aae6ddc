// The HTTP engine that serves the REST API on the API port.
#pragma once

#include <memory>

namespace httplib {
class Server;
}

namespace quellith::apiserver_app {

// The engine with the API's route table. The routes and their middleware
// come with the route table; until then every path answers 404, which
// still lets clients and tests see that the API port is served.
std::unique_ptr<httplib::Server> NewApiEngine();

}  // namespace quellith::apiserver_app
