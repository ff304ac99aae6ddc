// The model server double as a program in a node's namespace, asked by the
// model collector from another node, as the agent of a multi-node bed will.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/manager/collection/model/model.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

constexpr int kModelPort = 8000;

TEST(ModelServerBed, AnotherNodeReadsTheIndexUntilTheServerStops) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  auto bed = TestBed::Create({{"a", "198.18.0.11"}, {"b", "198.18.0.12"}});
  ASSERT_TRUE(bed.has_value()) << bed.error();
  const std::string ip = (*bed)->Ip("a");
  auto server =
      (*bed)->Run("a", {MODEL_SERVER_DOUBLE_BINARY, "--listen",
                        ip + ":" + std::to_string(kModelPort), "--status", "200", "--body",
                        R"([{"name":"resnet","version":"1","state":"READY","reason":""},)"
                        R"({"name":"bert","version":"2","state":"UNAVAILABLE"}])"});
  ASSERT_TRUE(server.has_value()) << server.error();

  const auto ask = [&] {
    return (*bed)->InNode("b", [&] { return model::CollectModelInfo(ip, kModelPort); });
  };
  Result<Result<std::vector<model::Model>>> models;
  for (int attempt = 0; attempt < 50; ++attempt) {  // until the program listens
    models = ask();
    ASSERT_TRUE(models.has_value()) << models.error();
    if (models->has_value()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(models->has_value()) << models->error() << "\n" << (*bed)->Log(*server);
  const std::vector<model::Model> expected = {{"resnet", "1", "READY"},
                                              {"bert", "2", "UNAVAILABLE"}};
  EXPECT_EQ(**models, expected);

  EXPECT_EQ((*bed)->Stop(*server), 0) << (*bed)->Log(*server);
  models = ask();
  ASSERT_TRUE(models.has_value()) << models.error();
  ASSERT_FALSE(models->has_value());
  EXPECT_EQ(models->error(), "Post \"http://" + ip + ":8000/v2/repository/index\": " +
                                 "connection refused or unreachable");
}

}  // namespace
}  // namespace quellith::testbed
