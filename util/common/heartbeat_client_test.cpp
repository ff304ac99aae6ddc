// The heartbeat client against peers that never finish their reply.
#include "util/common/heartbeat_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "util/restful/testing/hostile_server.h"

namespace quellith::util {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
namespace hostile = restful::testing;

TEST(HeartbeatClientHostile, EndsWithinTwoSecondsWithBoundedMemory) {
  const std::vector<hostile::Behaviour> behaviours = {
      hostile::Silent(),        hostile::DripHeaders(),    hostile::DripBody(),
      hostile::DripChunks(),    hostile::EndlessHeaders(), hostile::EndlessBody(),
      hostile::EndlessChunks(), hostile::HugeLength(),
  };
  std::vector<std::unique_ptr<hostile::HostileServer>> servers;
  std::vector<std::future<std::pair<std::string, Clock::duration>>> probes;
  const long peak_before = hostile::PeakHeldBytes();
  for (const auto& behaviour : behaviours) {
    servers.push_back(std::make_unique<hostile::HostileServer>(behaviour));
    ASSERT_TRUE(servers.back()->ok());
    probes.push_back(std::async(std::launch::async, [url = servers.back()->Url("/heartbeat")] {
      const auto start = Clock::now();
      auto message = Get(url);
      return std::pair{message ? std::string("answered") : message.error().text(), Clock::now() - start};
    }));
  }
  for (size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(behaviours[i].name);
    const auto [error, took] = probes[i].get();
    EXPECT_THAT(error, AnyOf(HasSubstr("call timed out after 2s"),
                             HasSubstr("reply body larger than 65536 bytes refused"),
                             HasSubstr("reply headers larger than 65536 bytes refused")));
    EXPECT_LE(took, kHeartbeatTimeout + std::chrono::milliseconds(750));
  }
  EXPECT_LE(hostile::PeakHeldBytes() - peak_before, long{16} << 20);
}

}  // namespace
}  // namespace quellith::util
