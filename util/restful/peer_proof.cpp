#include "util/restful/peer_proof.h"

#include <algorithm>

#include "util/log/log.h"

namespace quellith::restful {

PeerProof::PeerProof(std::string_view admin_password) : PeerProof(admin_password, Options{}) {}

PeerProof::PeerProof(std::string_view admin_password, Options options)
    : options_(options), key_(crypto::ServerProofKey::FromPassword(admin_password)) {}

// The kept connections close as they go, outside no lock of anyone's.
PeerProof::~PeerProof() = default;

Result<std::string> PeerProof::Answer(std::string_view nonce, std::string_view own_address) const {
  return key_.Prove(nonce, own_address);
}

std::unique_ptr<PeerProof::Connection> PeerProof::TakeIdle(const std::string& server) {
  std::vector<KeptConnection> stale;
  std::unique_ptr<Connection> taken;
  {
    std::lock_guard lock(mutex_);
    auto found = idle_.find(server);
    if (found == idle_.end()) return nullptr;
    auto& kept = found->second;
    const auto oldest = Clock::now() - options_.keep_idle;
    // Oldest first: those idle too long lead.
    auto fresh = std::find_if(kept.begin(), kept.end(),
                              [&](const KeptConnection& k) { return k.since >= oldest; });
    std::move(kept.begin(), fresh, std::back_inserter(stale));
    kept.erase(kept.begin(), fresh);
    if (!kept.empty()) {
      taken = std::move(kept.back().connection);
      kept.pop_back();
    }
    if (kept.empty()) idle_.erase(found);
  }
  return taken;  // `stale` closes here, outside the lock
}

void PeerProof::KeepIdle(const std::string& server, std::unique_ptr<Connection> connection) {
  std::unique_ptr<Connection> dropped;
  {
    std::lock_guard lock(mutex_);
    auto& kept = idle_[server];
    kept.push_back({Clock::now(), std::move(connection)});
    if (kept.size() > std::max<size_t>(options_.idle_per_server, 1)) {
      dropped = std::move(kept.front().connection);
      kept.erase(kept.begin());
    }
  }
}

void PeerProof::NoteRefused(const std::string& server, std::string_view why) {
  {
    std::lock_guard lock(mutex_);
    if (!refusing_.insert(server).second) return;
  }
  log::Warning(
      "the API server at {} did not prove that it holds the administrator password ({}): no "
      "password or token is sent to it until it does (logged once until then)",
      server, why);
}

void PeerProof::NoteProven(const std::string& server) {
  std::lock_guard lock(mutex_);
  if (refusing_.erase(server) > 0) {
    log::Info("the API server at {} proved that it holds the administrator password again", server);
  }
}

PeerProof::Counts PeerProof::counts() const {
  return {.connections = connections_.load(std::memory_order_relaxed),
          .proofs = proofs_.load(std::memory_order_relaxed),
          .reused = reused_.load(std::memory_order_relaxed)};
}

}  // namespace quellith::restful
