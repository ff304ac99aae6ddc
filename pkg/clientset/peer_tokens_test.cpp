#include "pkg/clientset/peer_tokens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "util/crypto/jwt.h"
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

// A fetch that counts its calls per IP and answers from a table (default:
// "tok-<ip>").
struct CountingFetch {
  std::mutex mutex;
  std::map<std::string, int> calls;
  std::map<std::string, Result<std::string>> answers;

  AdminTokenCache::Fetch Fetch() {
    return [this](const std::string& ip) -> Result<std::string> {
      std::lock_guard lock(mutex);
      ++calls[ip];
      auto found = answers.find(ip);
      return found != answers.end() ? found->second : Result<std::string>("tok-" + ip);
    };
  }
};

TEST(AdminTokenCache, HoldsATokenUntilForgottenAndNeverAFailure) {
  CountingFetch fetch;
  fetch.answers["10.0.0.9"] = std::unexpected(std::string("get tokens resource by api failed, x"));
  fetch.answers["10.0.0.8"] = std::string();
  AdminTokenCache cache(fetch.Fetch());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cache.Get("10.0.0.2"), Result<std::string>("tok-10.0.0.2"));
    EXPECT_FALSE(cache.Get("10.0.0.9").has_value());
    EXPECT_EQ(cache.Get("10.0.0.8"), Result<std::string>(""));
  }
  // Another token than the held one is no reason to drop it.
  cache.Forget("10.0.0.2", "tok-older");
  EXPECT_EQ(cache.Get("10.0.0.2"), Result<std::string>("tok-10.0.0.2"));
  std::map<std::string, int> expected{{"10.0.0.2", 1}, {"10.0.0.8", 5}, {"10.0.0.9", 5}};
  EXPECT_EQ(fetch.calls, expected);

  cache.Forget("10.0.0.2", "tok-10.0.0.2");
  EXPECT_EQ(cache.Get("10.0.0.2"), Result<std::string>("tok-10.0.0.2"));
  EXPECT_EQ(cache.Get("10.0.0.2"), Result<std::string>("tok-10.0.0.2"));
  EXPECT_EQ(fetch.calls["10.0.0.2"], 2);
}

// A token that expires is fetched again once it ends within kRenewAhead;
// until then it is held.
TEST(AdminTokenCache, RenewsATokenNearItsExpiry) {
  using std::chrono::system_clock;
  const int64_t expiry = 1'900'000'000;
  const std::string expiring =
      crypto::SignToken({"admin", 1, expiry - 86400, expiry}, "any key").value();
  CountingFetch fetch;
  fetch.answers["10.0.0.2"] = expiring;
  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(expiry)) -
                                 AdminTokenCache::kRenewAhead - std::chrono::minutes(1);
  AdminTokenCache cache(fetch.Fetch(), [&now] { return now; });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cache.Get("10.0.0.2"), Result<std::string>(expiring));
  EXPECT_EQ(fetch.calls["10.0.0.2"], 1);
  now += std::chrono::minutes(2);  // now within kRenewAhead of the end
  EXPECT_EQ(cache.Get("10.0.0.2"), Result<std::string>(expiring));
  EXPECT_EQ(fetch.calls["10.0.0.2"], 2);
}

// A server's refusal of a token, as the client reports it.
Error TokenRefusal() {
  return Error(
      "get data from http failed, parse response error Token interceptor: token is "
      "expired.",
      ErrorKind::kTokenRefused);
}

// Over a cache, a store of each cycle asks it; a refusal makes the next
// cycle's store fetch that token once again, other failures do not.
TEST(PeerTokenStore, OverACacheFetchesOnceAcrossCyclesAndAgainAfterARefusal) {
  CountingFetch fetch;
  auto cache = std::make_shared<AdminTokenCache>(fetch.Fetch());
  auto cycle = [&](const std::function<void(PeerTokenStore&)>& during) {
    auto own = cache->Get("10.0.0.1");
    PeerTokenStore store("10.0.0.1", own.value(), cache);
    EXPECT_EQ(store.TokenFor("10.0.0.2"), Result<std::string>("tok-10.0.0.2"));
    if (during) during(store);
  };
  for (int i = 0; i < 4; ++i) cycle({});
  std::map<std::string, int> once{{"10.0.0.1", 1}, {"10.0.0.2", 1}};
  EXPECT_EQ(fetch.calls, once);

  cycle([&cache](PeerTokenStore&) {
    cache->Refused("10.0.0.2", "tok-10.0.0.2",
                   Error("sync tasks failed, dial tcp: connection refused"));
    // A failure whose text only quotes a refusal is not one.
    cache->Refused("10.0.0.2", "tok-10.0.0.2",
                   Error("parse response error Token interceptor: token is expired."));
    cache->Refused("10.0.0.3", "tok-10.0.0.3", TokenRefusal());  // never asked for
    cache->Refused("10.0.0.2", "a-user-token", TokenRefusal());  // not the held one
    cache->Refused("10.0.0.2", "", TokenRefusal());              // an open call's
  });
  cycle({});
  EXPECT_EQ(fetch.calls, once);

  cycle([&cache](PeerTokenStore&) {
    cache->Refused("10.0.0.2", "tok-10.0.0.2", TokenRefusal());
    cache->Refused("10.0.0.1", "tok-10.0.0.1", TokenRefusal());
  });
  cycle({});
  cycle({});
  std::map<std::string, int> twice{{"10.0.0.1", 2}, {"10.0.0.2", 2}};
  EXPECT_EQ(fetch.calls, twice);
}

}  // namespace
}  // namespace quellith::clientset
