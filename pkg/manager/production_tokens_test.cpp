#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "pkg/api/v1/port.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/clientset/testing/recording_server.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The program's fetch (peers::NewRemote) behind the cycle's token store: one request per
// peer however many workers ask, a failed peer asked once, and neither the
// password nor a token in the log at the highest verbosity.
TEST(ProductionRemote, PeerTokensAreFetchedOnceAndNeverLogged) {
  clientset::testing::RecordingServer peer("127.0.0.1");
  ASSERT_TRUE(peer.ok());
  peer.Reply("/duzed-quellith/api/oauth/tokens", 200,
             clientset::testing::OkEnvelope(
                 R"("[{\"name\":\"admin-token\",\"token\":\"peer-tok-123\"}]")"));
  clientset::testing::RecordingServer silent("127.0.0.1");
  ASSERT_TRUE(silent.ok());
  silent.ReplyToAll(200, clientset::testing::ErrorEnvelope(-1, "wrong password"));
  const int saved = v1::APIServerPort();

  log::LogCapture logs(10);
  // Each "peer" listens on its own port: aim the setting at the first one,
  // then the second, as two cycles would meet two peers.
  ASSERT_TRUE(v1::SetAPIServerPort(peer.port()));
  {
    const peers::Remote remote =
        peers::NewRemote("Secret-Pass-42", v1::APIServerPort(), peers::Prober{});
    clientset::PeerTokenStore tokens("198.18.0.1", "own-tok-456", remote.fetch_token);
    std::vector<std::future<Result<std::string>>> askers;
    for (int i = 0; i < 6; ++i) {
      askers.push_back(
          std::async(std::launch::async, [&] { return tokens.TokenFor("127.0.0.1"); }));
    }
    for (auto& asker : askers) EXPECT_EQ(asker.get(), Result<std::string>("peer-tok-123"));
    EXPECT_EQ(tokens.TokenFor("198.18.0.1"), Result<std::string>("own-tok-456"));
  }
  ASSERT_TRUE(v1::SetAPIServerPort(silent.port()));
  {
    const peers::Remote remote =
        peers::NewRemote("Secret-Pass-42", v1::APIServerPort(), peers::Prober{});
    clientset::PeerTokenStore tokens("198.18.0.1", "own-tok-456", remote.fetch_token);
    for (int i = 0; i < 3; ++i) {
      auto token = tokens.TokenFor("127.0.0.1");
      ASSERT_FALSE(token.has_value());
      EXPECT_THAT(token.error(), Not(HasSubstr("Secret-Pass-42")));
    }
  }
  EXPECT_TRUE(v1::SetAPIServerPort(saved));

  EXPECT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(silent.Requests().size(), 1u);
  ASSERT_FALSE(peer.Requests().empty());
  EXPECT_FALSE(peer.Requests()[0].has_authorization);
  const std::string text = logs.Text();
  for (const char* secret : {"Secret-Pass-42", "peer-tok-123", "own-tok-456"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
  }
}

}  // namespace
}  // namespace quellith::manager
