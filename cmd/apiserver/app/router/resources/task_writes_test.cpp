// The single-task writes of the task handler, which no route serves: called
// directly with a request over the real task service.
#include <gmock/gmock.h>

#include "cmd/apiserver/app/router/resources/test_fixture.h"
#include "pkg/database/tasks/tasks.h"

namespace quellith::resourceroutes::testing {
namespace {

class TaskWritesTest : public ResourceRoutesTest {
 protected:
  // Runs `method` on a POST with `body`; the reply's message, or "ok: "
  // and the success text.
  std::string Run(void (*handler)(RequestContext&), const std::string& body) {
    httpserver::Request request;
    request.method = "POST";
    request.body = body;
    httpserver::Response response;
    router::common::ServerIdentity identity{.env_file = env_file_};
    std::shared_ptr<const apiserver::Interface> api = apiserver::NewApiServer();
    executor::Executor executor(1, "test-work");
    router::common::RequestContext context(request, response, api, identity, executor);
    handler(context);
    auto envelope = nlohmann::json::parse(response.body, nullptr, false);
    if (envelope.is_discarded()) return "unreadable: " + response.body;
    if (envelope.value("code", 1) == 0) return "ok: " + envelope["data"].get<std::string>();
    return envelope.value("message", "");
  }
};

TEST_P(TaskWritesTest, CreateUpdateAndStatusCheckKindAndName) {
  const std::string task =
      R"({"kind":"tasks","metadata":{"name":"t-1"},"status":{"state":"Pending"}})";
  EXPECT_EQ(Run(CreateTasksHandler, task), "ok: Create task success.");
  EXPECT_THAT(Run(CreateTasksHandler, task),
              ::testing::StartsWith("create task resources failed, error "));
  EXPECT_EQ(
      Run(UpdateTasksStatusHandler,
          R"({"kind":"Task","metadata":{"name":"t-1"},"status":{"state":"Running","hostIp":"10.0.0.1"}})"),
      "ok: Update task status success.");
  auto rows = dbtest::MustGetRows(database::Tasks(), {{"name", "t-1"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, "Running");
  EXPECT_EQ(rows[0].HostIp, "10.0.0.1");
  EXPECT_EQ(Run(UpdateTasksHandler,
                R"({"kind":"Task","metadata":{"name":"t-1"},"status":{"state":"Done"}})"),
            "ok: Update task success.");

  EXPECT_EQ(Run(UpdateTasksHandler, R"({"kind":"Job","metadata":{"name":"t-1"}})"),
            "update task resources failed, validate input task error validate task kind error, "
            "kind must input Task.");
  EXPECT_EQ(Run(CreateTasksHandler, R"({"kind":"Tasks!","metadata":{"name":"t-2"}})"),
            "create task resources failed, validate input task error validate task kind error, "
            "Unsupport internal KindType.");
  EXPECT_EQ(Run(CreateTasksHandler, R"({"kind":"Task","metadata":{"name":""}})"),
            "create task resources failed, validate input task error validate task name error, "
            "name is nil.");
  EXPECT_THAT(Run(CreateTasksHandler, "["),
              ::testing::StartsWith("create task resources failed, error "));
  EXPECT_EQ(dbtest::MustGetRows(database::Tasks(), {}).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, TaskWritesTest, ::testing::Values(dbtest::StoreKind::kSqlite),
                         dbtest::StoreName);

}  // namespace
}  // namespace quellith::resourceroutes::testing
