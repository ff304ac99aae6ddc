// Which rows of the production route table each set of route objects
// serves: the function rows always, a stateful group's rows only with its
// object. Binding only: nothing is served.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "cmd/apiserver/app/router/externalapi/sdk_router.h"
#include "cmd/apiserver/app/router/externalapi/ui_router.h"
#include "cmd/apiserver/app/router/roles/handlers.h"
#include "cmd/apiserver/app/router/route_table.h"

namespace quellith::router {
namespace {

// The object a row's path belongs to; "" for the function rows.
std::string ObjectOf(std::string_view path) {
  if (path.starts_with("/external/sdk/")) return "sdk";
  if (path.starts_with("/external/ui/server/")) return "ui_server";
  if (path.starts_with("/external/ui/end-side/")) return "ui_end_side";
  if (path.starts_with("/external/ui/")) return "ui";
  return "";
}

TEST(RouteTableTest, FunctionRowsAlwaysBindAndObjectRowsOnlyWithTheirObject) {
  auto roles =
      serverendsideapi::NewRoleHandlers({}, std::make_shared<serverendsideapi::WrongCodeLimit>());
  RouteObjects all{.sdk = std::make_shared<const externalapi::SdkRouterHandler>(),
                   .ui = std::make_shared<const externalapi::UiRouterHandler>(
                       externalapi::UiSettings{}, nullptr),
                   .ui_server = roles.server,
                   .ui_end_side = roles.end_side};
  const struct {
    std::string given;
    RouteObjects objects;
  } cases[] = {
      {"none", {}},
      {"sdk", {.sdk = all.sdk}},
      {"ui", {.ui = all.ui}},
      {"ui_server", {.ui_server = all.ui_server}},
      {"ui_end_side", {.ui_end_side = all.ui_end_side}},
      {"all", all},
  };
  for (const auto& c : cases) {
    for (const Route& route : RouteTable()) {
      SCOPED_TRACE(c.given + ": " + route.method + " " + route.path);
      const std::string object = ObjectOf(route.path);
      const bool served = object.empty() || c.given == "all" || c.given == object;
      EXPECT_EQ(static_cast<bool>(route.handler.For(c.objects)), served);
    }
  }
}

}  // namespace
}  // namespace quellith::router
