#include "pkg/clientset/peer_tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "util/log/log_capture.h"

namespace quellith::clientset {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PeerTokenStore, FetchesEachPeerOnceAndRemembersFailures) {
  log::LogCapture logs(10);
  std::mutex mutex;
  std::map<std::string, int> fetches;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  PeerTokenStore store(
      "10.0.0.1", "own-secret-token", [&](const std::string& ip) -> Result<std::string> {
        {
          std::lock_guard lock(mutex);
          ++fetches[ip];
        }
        released.wait();  // every asker arrives while the first fetch is pending
        if (ip == "10.0.0.9")
          return std::unexpected(std::string("get tokens resource by api failed, timeout"));
        return "peer-secret-token-" + ip;
      });

  std::vector<std::future<Result<std::string>>> answers;
  for (int i = 0; i < 8; ++i) {
    const std::string ip = i % 2 == 0 ? "10.0.0.2" : "10.0.0.9";
    answers.push_back(std::async(std::launch::async, [&store, ip] { return store.TokenFor(ip); }));
  }
  release.set_value();
  for (size_t i = 0; i < answers.size(); ++i) {
    auto token = answers[i].get();
    if (i % 2 == 0) {
      EXPECT_EQ(token, Result<std::string>("peer-secret-token-10.0.0.2"));
    } else {
      EXPECT_EQ(token, Result<std::string>(std::unexpected(
                           std::string("get tokens resource by api failed, timeout"))));
    }
  }
  // A later asker of the failed peer gets the remembered error, no new fetch.
  EXPECT_FALSE(store.TokenFor("10.0.0.9").has_value());
  EXPECT_EQ(store.TokenFor("10.0.0.1"), Result<std::string>("own-secret-token"));

  std::map<std::string, int> expected{{"10.0.0.2", 1}, {"10.0.0.9", 1}};
  EXPECT_EQ(fetches, expected);
  EXPECT_THAT(logs.Text(), Not(HasSubstr("secret")));
}

TEST(PeerTokenStore, AThrowingFetchIsAFailedFetch) {
  int calls = 0;
  PeerTokenStore store("10.0.0.1", "own", [&](const std::string&) -> Result<std::string> {
    ++calls;
    throw std::runtime_error("boom");
  });
  for (int i = 0; i < 2; ++i) {
    auto token = store.TokenFor("10.0.0.3");
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "get admin token failed, boom");
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quellith::clientset
