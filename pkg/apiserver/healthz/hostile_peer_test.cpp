// The health probe and the administrator-token fetch against peers that
// never finish their reply: both end by their deadlines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "util/executor/executor.h"
#include "util/restful/testing/hostile_server.h"

namespace quellith::healthz {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
namespace hostile = restful::testing;

constexpr auto kMargin = std::chrono::milliseconds(750);

// Two heartbeat tries of 2 s, each followed by a 300 ms pause.
constexpr auto kProbeBound = std::chrono::milliseconds(2 * (2000 + 300));

TEST(HealthzHostile, ANodeWhoseDaemonsNeverAnswerIsFailedWithinTheBound) {
  const std::string ip = "127.0.0.18";
  hostile::HostileServer silent(hostile::Silent(), ip);
  hostile::HostileServer drip_headers(hostile::DripHeaders(), ip);
  hostile::HostileServer drip_body(hostile::DripBody(), ip);
  hostile::HostileServer flood(hostile::EndlessBody(), ip);
  ASSERT_TRUE(silent.ok() && drip_headers.ok() && drip_body.ok() && flood.ok());
  const HeartbeatPorts ports{.apiserver = silent.port(),
                             .networking = drip_headers.port(),
                             .scheduler = drip_body.port(),
                             .agent = flood.port()};
  // The programs probe on their executor, the four daemons at once.
  executor::Executor pool(4, "probe");
  const auto start = Clock::now();
  const HealthSummary summary = CheckAllServersHealthz(ip, pool, ports);
  EXPECT_LE(Clock::now() - start, kProbeBound + kMargin);
  EXPECT_EQ(summary.state, "Failed");
  EXPECT_EQ(summary.ratio, "0/4");
}

TEST(HealthzHostile, AdminTokenFetchEndsByItsDeadline) {
  const auto timed_out = HasSubstr("call timed out after 3s");
  const auto too_large = HasSubstr("reply body larger than 67108864 bytes refused");
  struct Case {
    hostile::Behaviour behaviour;
    ::testing::Matcher<const std::string&> cause;
  };
  const std::vector<Case> cases = {
      {hostile::Silent(), timed_out},
      {hostile::DripHeaders(), timed_out},
      {hostile::DripBody(), timed_out},
      {hostile::HugeLength(), too_large},
      // On a busy machine the peer may not push the listing's cap within
      // the deadline; either way the call ends in time.
      {hostile::EndlessBody(), AnyOf(timed_out, too_large)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour.name);
    hostile::HostileServer server(c.behaviour);
    ASSERT_TRUE(server.ok());
    const long peak_before = hostile::PeakHeldBytes();
    const auto start = Clock::now();
    auto token = GetAdminOauthToken("127.0.0.1", "s3cret", server.port());
    EXPECT_LE(Clock::now() - start, std::chrono::seconds(3) + kMargin);
    ASSERT_FALSE(token);
    EXPECT_THAT(token.error(),
                StartsWith("get tokens resource by api failed, Get \"http://127.0.0.1:" +
                           std::to_string(server.port()) + "/duzed-quellith/api/oauth/tokens\": "));
    EXPECT_THAT(token.error(), c.cause);
    EXPECT_THAT(token.error(), Not(HasSubstr("s3cret")));
    EXPECT_LE(hostile::PeakHeldBytes() - peak_before, long{160} << 20);
  }
}

}  // namespace
}  // namespace quellith::healthz
