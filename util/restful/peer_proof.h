// What a program that holds the administrator password asks of another
// node's API server before it sends that server a credential (the password
// or any token): proof, on the same connection, that the server holds the
// password too (util/crypto/server_proof.h). While a node's API server is
// down any account of that node may listen on its port; such a listener
// cannot prove itself and is sent nothing.
//
// A proof holds for the connection it was made on, so the connections to
// the servers are kept alive between calls (a few per server, each for a
// short while) and a proof is paid once per connection, not per call.
//
// A program makes one PeerProof at start and hands it to every client that
// reaches other nodes (restful::CallOptions::proof, RoundTrip). The API
// server answers the challenge with Answer. Safe to use from any number of
// threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/crypto/server_proof.h"
#include "util/result/result.h"

namespace quellith::restful {

// The route a server proves itself on (GET, no body) and its headers: the
// caller's nonce, and the server's answer in the reply.
inline constexpr std::string_view kServerProofPath = "/duzed-quellith/api/server-proof";
inline constexpr std::string_view kProofNonceHeader = "X-Duzed-Quellith-Proof-Nonce";
inline constexpr std::string_view kProofAnswerHeader = "X-Duzed-Quellith-Server-Proof";

class PeerProof {
 public:
  struct Options {
    // Also asks servers on this machine (a loopback address, or the call's
    // own address) for the proof. Without it they are not asked: the
    // kernel names the account that holds their socket (RoundTrip), which
    // proves more than the password does. For tests, whose servers all
    // listen on loopback.
    bool prove_this_machine = false;
    // How long a connection is kept idle: below the API server's idle
    // time-out (15 s), so that a kept connection is seldom one the server
    // is closing, and above a daemon's cycle (10 s) plus its own work.
    std::chrono::milliseconds keep_idle{std::chrono::seconds(12)};
    // Idle connections kept per server (and local address).
    size_t idle_per_server = 4;
  };

  // A connection kept between calls: the transport's own, which this
  // object holds without looking into.
  class Connection {
   public:
    virtual ~Connection() = default;
  };

  // What the calls through this object cost, for the measurements.
  struct Counts {
    size_t connections = 0;  // connections opened
    size_t proofs = 0;       // proofs asked for
    size_t reused = 0;       // calls sent on a kept connection
  };

  explicit PeerProof(std::string_view admin_password);
  PeerProof(std::string_view admin_password, Options options);
  PeerProof(const PeerProof&) = delete;
  PeerProof& operator=(const PeerProof&) = delete;
  ~PeerProof();

  // The API server's answer to `nonce` as the server at `own_address`, its
  // node IP. Fails, answering nothing, as crypto::ServerProofKey::Prove.
  Result<std::string> Answer(std::string_view nonce, std::string_view own_address) const;

  // The transport's side (RoundTrip): what it needs to ask for a proof and
  // judge the answer.
  const Options& options() const { return options_; }
  const crypto::ServerProofKey& key() const { return key_; }

  // Takes the newest connection kept for `server` (its address, port and
  // local address), dropping those idle for longer than keep_idle; null
  // when none is kept.
  std::unique_ptr<Connection> TakeIdle(const std::string& server);
  // Keeps `connection` for the next call to `server`; beyond
  // idle_per_server, the oldest kept one is closed.
  void KeepIdle(const std::string& server, std::unique_ptr<Connection> connection);

  // How a proof asked of `server` (its address and port) ended. The first
  // refusal of a server is logged, and again only once it has proven
  // itself since: a daemon asks every cycle, and its log must not fill.
  void NoteRefused(const std::string& server, std::string_view why);
  void NoteProven(const std::string& server);

  void CountConnection() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void CountProof() { proofs_.fetch_add(1, std::memory_order_relaxed); }
  void CountReuse() { reused_.fetch_add(1, std::memory_order_relaxed); }
  Counts counts() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct KeptConnection {
    Clock::time_point since;
    std::unique_ptr<Connection> connection;
  };

  const Options options_;
  const crypto::ServerProofKey key_;
  std::mutex mutex_;
  std::map<std::string, std::vector<KeptConnection>, std::less<>> idle_;
  std::set<std::string, std::less<>> refusing_;  // servers whose refusal was logged
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> proofs_{0};
  std::atomic<size_t> reused_{0};
};

}  // namespace quellith::restful
