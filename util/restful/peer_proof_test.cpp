// A program that holds the administrator password sends a credential to
// another node's API server only once that server has proven, on the same
// connection, that it holds the password too; proven connections are kept.
#include "util/restful/peer_proof.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/log/log_capture.h"
#include "util/restful/client.h"
#include "util/restful/testing/envelope_writer.h"
#include "util/restful/testing/server_thread.h"

namespace quellith::restful {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kNetworkingPassword = "networking-password-1";
constexpr std::string_view kPeerToken = "peer-admin-token";

// How the stand-in for a peer's API server answers the challenge.
struct Prover {
  std::optional<std::string> password;  // none: no proof route at all
  std::string address = "127.0.0.1";    // the address it proves
  std::optional<std::string> replayed;  // answers this whatever the nonce
};

// A peer on loopback that answers the proof as `prover` says and records
// every credential it was sent.
class ProvingPeer {
 public:
  explicit ProvingPeer(Prover prover) : prover_(std::move(prover)) {
    auto server = std::make_unique<httplib::Server>();
    // As the API server, which ends a connection only once it is idle.
    server->set_keep_alive_max_count(1000);
    if (prover_.password) {
      server->Get(std::string(kServerProofPath),
                  [this](const httplib::Request& request, httplib::Response& response) {
                    Answer(request, response);
                  });
    }
    server->Get("/thing", [this](const httplib::Request& request, httplib::Response& response) {
      Record(request);
      testing::ResponseOk(response, std::string("done"));
    });
    auto started = testing::ServerThread::Start(std::move(server), "127.0.0.1:0", "proof-peer");
    EXPECT_TRUE(started.has_value());
    if (started) thread_ = std::move(*started);
  }

  std::string Url(std::string_view query = {}) const {
    std::string url = "http://127.0.0.1:" + std::to_string(thread_->port()) + "/thing";
    if (!query.empty()) url += "?" + std::string(query);
    return url;
  }
  std::vector<std::string> Credentials() {
    std::lock_guard lock(mutex_);
    return credentials_;
  }
  size_t Challenges() {
    std::lock_guard lock(mutex_);
    return challenges_;
  }

 private:
  void Answer(const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      ++challenges_;
    }
    const std::string nonce = request.get_header_value(std::string(kProofNonceHeader));
    auto answer = prover_.replayed ? Result<std::string>(*prover_.replayed)
                                   : PeerProof(*prover_.password).Answer(nonce, prover_.address);
    if (answer) response.set_header(std::string(kProofAnswerHeader), *answer);
    testing::ResponseOk(response, std::string("proven"));
  }
  void Record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    for (const char* key : {"Authorization"}) {
      if (request.has_header(key)) credentials_.push_back(request.get_header_value(key));
    }
    if (request.has_param("password")) credentials_.push_back(request.get_param_value("password"));
  }

  Prover prover_;
  std::mutex mutex_;
  std::vector<std::string> credentials_;
  size_t challenges_ = 0;
  std::unique_ptr<testing::ServerThread> thread_;
};

// The tests' servers all listen on loopback, which a program's proof
// leaves to the kernel's socket check: these ask it there too.
std::shared_ptr<PeerProof> CallerProof() {
  return std::make_shared<PeerProof>(kNetworkingPassword,
                                     PeerProof::Options{.prove_this_machine = true});
}

// A proof this program accepted once, for a nonce of its own.
std::string RecordedProof() {
  auto nonce = crypto::NewProofNonce();
  return PeerProof(kNetworkingPassword).Answer(nonce.value_or(""), "127.0.0.1").value_or("");
}

TEST(PeerProofTest, NoCredentialGoesToAServerThatCannotProveItself) {
  struct RefusedPeer {
    const char* what;
    Prover prover;
  };
  const RefusedPeer cases[] = {
      {"a listener without the proof route", Prover{}},
      {"a server of another password", Prover{.password = "another-password"}},
      {"another node's server, relayed",
       Prover{.password = std::string(kNetworkingPassword), .address = "198.18.0.3"}},
      {"a replayed proof",
       Prover{.password = std::string(kNetworkingPassword), .replayed = RecordedProof()}},
  };
  for (const auto& c : cases) {
    ProvingPeer peer(c.prover);
    const HttpHandler http(CallOptions{.proof = CallerProof()});
    auto by_token = http.Get(peer.Url(), kPeerToken);
    ASSERT_FALSE(by_token.has_value()) << c.what;
    EXPECT_THAT(by_token.error().text(),
                HasSubstr("did not prove that it holds the administrator password"))
        << c.what;
    auto by_password = http.Get(peer.Url("user-name=admin&password=secret-pass"), "");
    EXPECT_FALSE(by_password.has_value()) << c.what;
    EXPECT_THAT(peer.Credentials(), IsEmpty()) << c.what;
  }
}

TEST(PeerProofTest, AProvenServerGetsTheCredentialOnOneKeptConnection) {
  ProvingPeer peer(Prover{.password = std::string(kNetworkingPassword)});
  auto proof = CallerProof();
  const HttpHandler http(CallOptions{.proof = proof});
  constexpr int kCalls = 5;
  for (int i = 0; i < kCalls; ++i) {
    auto got = http.Get(peer.Url(), kPeerToken);
    ASSERT_TRUE(got.has_value()) << got.error();
  }
  EXPECT_EQ(peer.Credentials().size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(peer.Challenges(), 1u);
  const PeerProof::Counts counts = proof->counts();
  EXPECT_EQ(counts.connections, 1u);
  EXPECT_EQ(counts.proofs, 1u);
  EXPECT_EQ(counts.reused, static_cast<size_t>(kCalls - 1));
}

TEST(PeerProofTest, ARefusingServerIsLoggedOnceNotOncePerCall) {
  log::LogCapture logs;
  ProvingPeer peer(Prover{.password = "another-password"});
  const HttpHandler http(CallOptions{.proof = CallerProof()});
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(http.Get(peer.Url(), kPeerToken).has_value());
  const std::string text = logs.Text();
  const std::string line = "did not prove that it holds the administrator password";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  EXPECT_THAT(text, Not(HasSubstr(std::string(kPeerToken))));
}

TEST(PeerProofTest, AServerOnThisMachineIsLeftToTheKernelsSocketCheck) {
  // Without the tests' option the loopback peer is not asked: the kernel
  // names the account holding its socket (root here), which proves more.
  ProvingPeer peer(Prover{});
  const HttpHandler http(CallOptions{.proof = std::make_shared<PeerProof>(kNetworkingPassword)});
  auto got = http.Get(peer.Url(), kPeerToken);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(peer.Challenges(), 0u);
}

}  // namespace
}  // namespace quellith::restful
